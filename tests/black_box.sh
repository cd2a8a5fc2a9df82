#!/usr/bin/env bash
# Black-box cases for the benchmark. Each case runs the built program in a fresh directory of its
# own and checks its exit status, what it printed and the file it left.
# Usage: black_box.sh CASE BIN_DIR SOURCE_DIR CMAKE
set -euo pipefail

case_name=$1
bin_dir=$2
source_dir=$3
cmake=$4

program=simple_ssd_write_fp
small=$bin_dir/ssd_small # 7 writes of 10000 bytes
block=10000
count=7
total=$((block * count))
clock_shim=$bin_dir/scripted_clock.so
# A preloaded library must be allowed to come before the sanitizer runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

work=$(mktemp -d "${TMPDIR:-/tmp}/$program.$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

die() {
    echo "FAIL [$case_name]: $*" >&2
    for f in out err; do
        [[ -f $f ]] && { echo "--- $f:" >&2; head -c 2000 "$f" >&2; }
    done
    exit 1
}

# run COMMAND...: runs it here, leaving its status in $status and its output in out and err.
run() {
    set +e
    "$@" >out 2>err
    status=$?
    set -e
}

# A bare number in the stream's default (%g-like) formatting: no sign, label, unit, inf or nan.
number_pattern='^(0|[1-9][0-9]*)(\.[0-9]*[1-9])?(e[+-][0-9][0-9]+)?$'

expect_success() {
    [[ $status -eq 0 ]] || die "exit status $status, expected 0"
    [[ ! -s err ]] || die "standard error is not empty"
    [[ $(wc -l <out) -eq 1 ]] || die "standard output is not exactly one line"
    [[ $(cat out) =~ $number_pattern ]] || die "result line '$(cat out)' is not a bare number"
}

# expect_failure REGEX: status 1, nothing on standard output, one line on standard error.
expect_failure() {
    [[ $status -eq 1 ]] || die "exit status $status, expected 1"
    [[ ! -s out ]] || die "standard output is not empty"
    [[ $(wc -l <err) -eq 1 ]] || die "standard error is not exactly one line"
    [[ $(cat err) =~ ^$program:\ $1$ ]] || die "standard error does not match '$1'"
}

expect_size() { # FILE BYTES
    [[ $(stat -c %s "$1") -eq $2 ]] || die "$1 is $(stat -c %s "$1") bytes, expected $2"
}

# The file a complete run leaves: $count equal blocks of $block random lowercase letters.
expect_complete_file() { # [FILE]
    local file=${1:-messages}
    expect_size "$file" "$total"
    [[ $(LC_ALL=C tr -d 'a-z' <"$file" | wc -c) -eq 0 ]] || die "$file holds bytes that are not a-z"
    [[ $(head -c "$block" "$file" | fold -w1 | sort -u | wc -l) -eq 26 ]] ||
        die "the payload does not use all 26 letters"
    head -c "$block" "$file" >first_block
    for ((i = 0; i < count; i++)); do cat first_block; done | cmp -s - "$file" ||
        die "the blocks of $file are not all equal"
}

case_writes_whole_file() {
    run "$small"
    expect_success
    expect_complete_file
}

case_truncates_longer_file() {
    head -c $((total + 12345)) /dev/zero | tr '\0' Z >messages
    run "$small"
    expect_success
    expect_complete_file
}

# Two runs in the same second write the same payload, whatever their arguments; a run in another
# second writes another one.
case_payload_depends_on_second_only() {
    mkdir a b c
    local tries
    for ((tries = 0; tries < 5; tries++)); do
        local second=$(date +%s)
        (cd a && run "$small" && expect_success)
        (cd b && run "$small" --help -v 3 messages && expect_success)
        [[ $(date +%s) -eq $second ]] && break
    done
    ((tries < 5)) || die "could not make two runs within one second"
    expect_complete_file a/messages
    cmp -s a/messages b/messages || die "two runs in the same second wrote different payloads"

    while [[ $(date +%s) -eq $second ]]; do sleep 0.1; done
    (cd c && run "$small" && expect_success)
    cmp -s a/messages c/messages && die "runs in different seconds wrote the same payload"
    return 0
}

# With the clock scripted, the interval and so the exact line printed are known. The payload is
# 560000 bits; the start lies just before a second boundary so that the interval crosses it.
case_rate_from_scripted_clock() {
    local step expected
    while read -r step expected; do
        run env LD_PRELOAD="$clock_shim" SCRIPTED_CLOCK_START_NS=1700000000999999999 \
            SCRIPTED_CLOCK_STEP_NS="$step" "$small"
        expect_success
        [[ $(cat out) == "$expected" ]] || die "step $step ns printed '$(cat out)', expected '$expected'"
    done <<'EOF'
2 280000
3 186667
70000 8
1000000000 0.00056
10000000000 5.6e-05
EOF
    expect_complete_file
}

case_clock_not_advancing() {
    local step
    for step in 0 -1000; do
        run env LD_PRELOAD="$clock_shim" SCRIPTED_CLOCK_START_NS=1700000000000000000 \
            SCRIPTED_CLOCK_STEP_NS="$step" "$small"
        expect_failure "the realtime clock did not advance during the writes \(measured $step ns\); no rate can be given"
        expect_complete_file
    done
}

case_open_fails() {
    mkdir messages
    run "$small"
    expect_failure 'cannot open "messages" for writing: Is a directory'
    [[ -d messages && -z $(ls -A messages) ]] || die "messages is no longer an empty directory"
}

case_allocation_fails() {
    local fail='cannot allocate the 4000000000-byte payload: Cannot allocate memory'
    run prlimit --as=$((1 << 30)) "$bin_dir/ssd_big_payload"
    expect_failure "$fail"
    [[ ! -e messages ]] || die "messages was created"

    printf 'kept' >messages
    run prlimit --as=$((1 << 30)) "$bin_dir/ssd_big_payload"
    expect_failure "$fail"
    [[ $(cat messages) == kept ]] || die "messages was changed"
}

# The file-size limit is only a guard: should the check ever be lost, the run stops at once
# instead of filling the disk.
case_not_enough_room() {
    trap '' XFSZ
    printf 'old' >messages
    run prlimit --fsize=$((1 << 20)) "$bin_dir/ssd_huge_total"
    expect_failure 'not enough free space for "messages": 1000000000000000000 bytes needed, [0-9]+ available'
    expect_size messages 0
}

# A device is not a regular file: no room check, and no byte count in the report.
case_device_full() {
    ln -s /dev/full messages
    run "$small"
    expect_failure 'writing "messages" failed: No space left on device'
    [[ -L messages && -c messages ]] || die "messages no longer links to a device"
}

# A file-size limit cuts the file short, the first time inside the writes and the second time
# only when the close writes out the last buffered bytes.
case_short_write_to_file() {
    trap '' XFSZ
    local limit
    for limit in 2500 $((total - 1)); do
        run prlimit --fsize="$limit" "$small"
        expect_failure "writing \"messages\" failed after $limit of $total bytes reached the file: File too large"
        expect_size messages "$limit"
        [[ $(LC_ALL=C tr -d 'a-z' <messages | wc -c) -eq 0 ]] || die "messages holds bytes that are not a-z"
    done
}

# The redirection happens in the child, so that run still captures the status and standard error.
case_result_not_written() {
    run bash -c 'exec "$0" >/dev/full' "$small"
    expect_failure 'cannot write the result to standard output: No space left on device'
    expect_complete_file

    rm messages
    run bash -c 'exec "$0" >&-' "$small"
    expect_failure 'cannot write the result to standard output: Bad file descriptor'
    expect_complete_file
}

# Each build-parameter pair is configured in a build tree of its own; the accepted pair at the
# very edge of 64 bits is also compiled, so that the compiler agrees with the configure check.
case_build_parameters_checked() {
    local buffer_size write_count expected
    while read -r buffer_size write_count expected; do
        [[ $buffer_size == - ]] && buffer_size=
        rm -rf build
        run "$cmake" -S "$source_dir" -B build -DBUFFER_SIZE="$buffer_size" -DWRITE_COUNT="$write_count"
        if [[ $expected == ok ]]; then
            [[ $status -eq 0 ]] || die "$buffer_size x $write_count was rejected"
            run "$cmake" --build build
            [[ $status -eq 0 ]] || die "the build of $buffer_size x $write_count failed"
        else
            [[ $status -ne 0 ]] || die "$buffer_size x $write_count was accepted"
            # CMake wraps its messages: compare with the line breaks folded away.
            tr -s ' \n' '  ' <err | grep -qF -- "$expected" ||
                die "no '$expected' for $buffer_size x $write_count"
        fi
    done <<'EOF'
0 4000 BUFFER_SIZE must be a positive whole number, not '0'
- 4000 BUFFER_SIZE must be a positive whole number, not ''
-5 4000 BUFFER_SIZE must be a positive whole number, not '-5'
010 4000 BUFFER_SIZE must be a positive whole number, not '010'
10000000 1.5 WRITE_COUNT must be a positive whole number, not '1.5'
10000000 4k WRITE_COUNT must be a positive whole number, not '4k'
99999999999999999999 1 BUFFER_SIZE=99999999999999999999 is too large
2305843009213693952 1 BUFFER_SIZE=2305843009213693952 is too large
2 1152921504606846976 does not fit in 64 bits; with this BUFFER_SIZE, WRITE_COUNT may be at most 1152921504606846975
2 1152921504606846975 ok
EOF
}

"case_$case_name"
