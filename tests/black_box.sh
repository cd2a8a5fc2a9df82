#!/usr/bin/env bash
# Black-box cases for the benchmark. Each case runs the built program in a fresh directory of its
# own and checks its exit status, what it printed and the file it left.
# Usage: black_box.sh CASE VARIANT BIN_DIR SOURCE_DIR CMAKE
# VARIANT is default, or timed_sync for the build whose interval ends after the sync.
set -euo pipefail

case_name=$1
variant=$2
bin_dir=$3
source_dir=$4
cmake=$5

program=simple_ssd_write_fp
suffix=
[[ $variant == timed_sync ]] && suffix=_timed_sync
small=$bin_dir/ssd_small$suffix # 7 writes of 10000 bytes
block=10000
count=7
total=$((block * count))
medium=$bin_dir/ssd_medium$suffix # 16 writes of 1000000 bytes, for the file-system images
medium_block=1000000
medium_count=16
medium_total=$((medium_block * medium_count))
# A preloaded library must be allowed to come before the sanitizer runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

work=$(mktemp -d "${TMPDIR:-/tmp}/$program.$variant.$case_name.XXXXXX")
mounts=()
loops=()
stopped_run=
cleanup() {
    cd /
    [[ -z $stopped_run ]] || kill -KILL "$stopped_run" 2>/dev/null || true
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    for i in "${loops[@]}"; do
        losetup -d "$i" || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# LD_PRELOAD splits its list at spaces, and the build tree's path may hold some.
cp "$bin_dir/shim.so" ./shim.so
shim=./shim.so

die() {
    echo "FAIL [$variant $case_name]: $*" >&2
    for f in "$out" "$err"; do
        [[ -f $f ]] && { echo "--- ${f##*/}:" >&2; head -c 2000 "$f" >&2; }
    done
    exit 1
}

skip() {
    echo "SKIP [$variant $case_name]: $*"
    exit 77
}

# run COMMAND...: runs it in the current directory, leaving its status in $status and its output
# in $out and $err. The signals a write can raise are at their defaults whatever the caller
# ignores, so that a run they would end shows as ended by them.
out=$work/out
err=$work/err
with_default_signals=(env --default-signal=PIPE,XFSZ)
run() {
    set +e
    "${with_default_signals[@]}" "$@" >"$out" 2>"$err"
    status=$?
    set -e
}

# A bare number in the stream's default (%g-like) formatting: no sign, label, unit, inf or nan.
number_pattern='^(0|[1-9][0-9]*)(\.[0-9]*[1-9])?(e[+-][0-9][0-9]+)?$'

expect_success() {
    [[ $status -eq 0 ]] || die "exit status $status, expected 0"
    [[ ! -s $err ]] || die "standard error is not empty"
    [[ $(wc -l <"$out") -eq 1 ]] || die "standard output is not exactly one line"
    [[ $(cat "$out") =~ $number_pattern ]] || die "result line '$(cat "$out")' is not a bare number"
}

# expect_failure REGEX: status 1, nothing on standard output, one line on standard error.
expect_failure() {
    [[ $status -eq 1 ]] || die "exit status $status, expected 1"
    [[ ! -s $out ]] || die "standard output is not empty"
    [[ $(wc -l <"$err") -eq 1 ]] || die "standard error is not exactly one line"
    [[ $(cat "$err") =~ ^$program:\ $1$ ]] || die "standard error does not match '$1'"
}

expect_size() { # FILE BYTES
    [[ $(stat -c %s "$1") -eq $2 ]] || die "$1 is $(stat -c %s "$1") bytes, expected $2"
}

# The file a complete run leaves: COUNT equal blocks of BLOCK random lowercase letters.
expect_complete_file() { # [FILE [BLOCK COUNT]]
    local file=${1:-messages} block=${2:-$block} count=${3:-$count} i
    expect_size "$file" $((block * count))
    [[ $(LC_ALL=C tr -d 'a-z' <"$file" | wc -c) -eq 0 ]] || die "$file holds bytes that are not a-z"
    head -c "$block" "$file" >"$work/first_block"
    [[ $(fold -w1 <"$work/first_block" | sort -u | wc -l) -eq 26 ]] ||
        die "the payload does not use all 26 letters"
    for ((i = 0; i < count; i++)); do cat "$work/first_block"; done | cmp -s - "$file" ||
        die "the blocks of $file are not all equal"
}

# Fixtures that need root: loop devices and file systems of their own, torn down by cleanup
# whether the case passes or not.
need_loop_devices() {
    [[ $(id -u) -eq 0 ]] || skip "needs root for loop devices and mounts"
    command -v losetup >/dev/null || skip "needs losetup (util-linux)"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
}

need_file_system() { # TYPE MKFS
    need_loop_devices
    command -v "$2" >/dev/null || skip "needs $2"
    grep -qw "$1" /proc/filesystems || { modprobe "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems; } ||
        skip "the kernel has no $1 file system"
}

attach_loop() { # FILE: leaves the device in $loop
    loop=$(losetup -f --show "$1") || skip "cannot attach a loop device"
    loops+=("$loop")
}

mount_at() { # DIR MOUNT-ARGUMENTS...
    mkdir -p "$1"
    mount "${@:2}" "$1" || skip "cannot mount ${*:2}"
    mounts+=("$(cd "$1" && pwd)")
}

# A loop device over a sparse 64 MiB file on a 4 MiB tmpfs: writes land in the page cache and
# fail only on their way to the device, as on a drive that fails in write-back.
failing_device() { # DIR: leaves the device in $loop
    mount_at "$1" -t tmpfs -o size=4m tmpfs
    truncate -s 64M "$1/image"
    attach_loop "$1/image"
}

# Grows or shrinks a filler file until the file system has exactly BYTES available.
leave_available() { # DIR BYTES
    local filler=$1/filler size=0 available tries
    rm -f "$filler"
    for ((tries = 0; tries < 10; tries++)); do
        available=$(($(stat -f -c '%a * %S' "$1")))
        ((available == $2)) && return 0
        size=$((size + available - $2))
        rm -f "$filler"
        fallocate -l "$size" "$filler"
    done
    die "cannot leave exactly $2 bytes available on $1"
}

# Starts a run that stops itself just before its writes; the case acts on it, then continues it.
start_stopped_run() { # COMMAND...: leaves its process in $stopped_run
    "${with_default_signals[@]}" LD_PRELOAD="$shim" SHIM_REALTIME=stop "$@" >"$out" 2>"$err" &
    stopped_run=$!
    local tries
    for ((tries = 0; tries < 1000; tries++)); do
        [[ $(sed 's/.*) //' "/proc/$stopped_run/stat" 2>/dev/null | cut -d' ' -f1) == T ]] && return 0
        sleep 0.01
    done
    die "the run did not stop before its writes"
}

continue_stopped_run() { # leaves its status in $status
    kill -CONT "$stopped_run"
    set +e
    wait "$stopped_run"
    status=$?
    set -e
    stopped_run=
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

# With the clock's readings scripted, the interval and so the exact line printed are known. The
# payload is 560000 bits. The intervals cross a second boundary, the sign of the seconds, and
# reach the longest one 64-bit nanoseconds hold.
case_rate_from_scripted_clock() {
    local readings expected
    while IFS='|' read -r readings expected; do
        run env LD_PRELOAD="$shim" SHIM_REALTIME="$readings" "$small"
        expect_success
        [[ $(cat "$out") == "$expected" ]] || die "'$readings' printed '$(cat "$out")', expected '$expected'"
    done <<'EOF'
1700000000.999999999 1700000001.000000001|280000
1700000000.999999999 1700000001.000000002|186667
1700000000.999999999 1700000001.000069999|8
1700000000.999999999 1700000001.999999999|0.00056
1700000000.999999999 1700000010.999999999|5.6e-05
-1.999999999 0.000000001|280000
0.000000000 9223372036.854775807|6.07153e-14
0.999999999 9223372037.854775806|6.07153e-14
EOF
    expect_complete_file
}

# A clock that fails, stands still, runs back or jumps past what 64-bit nanoseconds hold gives
# no rate. A failed first reading stops the run before it writes anything.
case_clock_unusable() {
    local readings expected file_left advanced='the realtime clock did not advance during the writes'
    local jumped='the realtime clock was stepped by 2\^63 ns or more during the writes; no rate can be given'
    while IFS='|' read -r readings expected file_left; do
        rm -f messages
        run env LD_PRELOAD="$shim" SHIM_REALTIME="$readings" "$small"
        expect_failure "${expected/advanced/$advanced}"
        if [[ $file_left == empty ]]; then expect_size messages 0; else expect_complete_file; fi
    done <<EOF
1700000000.000000000 1700000000.000000000|advanced \(measured 0 ns\); no rate can be given|complete
1700000000.000001000 1700000000.000000000|advanced \(measured -1000 ns\); no rate can be given|complete
0.000000001 -1.999999999|advanced \(measured -2 ns\); no rate can be given|complete
9223372036.854775808 0.000000000|advanced \(measured -9223372036854775808 ns\); no rate can be given|complete
9223372037.854775807 0.999999999|advanced \(measured -9223372036854775808 ns\); no rate can be given|complete
0.000000000 9223372036.854775808|$jumped|complete
9223372036.854775809 0.000000000|$jumped|complete
-9223372036854775808.000000000 9223372036854775807.000000000|$jumped|complete
fail|cannot read the realtime clock: Invalid argument|empty
1700000000.000000000 fail|cannot read the realtime clock: Invalid argument|complete
EOF
}

# The sync comes once the clock has stopped, or, built with TIMED_SYNC, before it stops.
case_interval_and_sync() {
    local expected='realtime realtime fdatasync'
    [[ $variant == timed_sync ]] && expected='realtime fdatasync realtime'
    run env LD_PRELOAD="$shim" SHIM_TRACE=trace "$small"
    expect_success
    [[ $(echo $(cat trace)) == "$expected" ]] || die "the calls were '$(echo $(cat trace))', expected '$expected'"
    expect_complete_file
}

case_open_fails() {
    mkdir messages
    run "$small"
    expect_failure 'cannot open "messages" for writing: Is a directory'
    [[ -d messages && -z $(ls -A messages) ]] || die "messages is no longer an empty directory"
}

# Runs that fail together, sharing one standard error, each leave their line whole.
case_error_lines_whole() {
    mkdir messages
    local runs=200 i pids=() line='cannot open "messages" for writing: Is a directory'
    exec 3>"$err"
    for ((i = 0; i < runs; i++)); do
        "$small" 2>&3 &
        pids+=($!)
    done
    exec 3>&-
    for i in "${pids[@]}"; do
        status=0
        wait "$i" || status=$?
        [[ $status -eq 1 ]] || die "a run ended with status $status, expected 1"
    done
    [[ $(wc -l <"$err") -eq $runs ]] || die "standard error holds $(wc -l <"$err") lines, expected $runs"
    [[ $(grep -cvxF "$program: $line" "$err") -eq 0 ]] || die "some error lines are garbled"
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

# The room asked for is the file and a margin for the file system's records. The file-size limit
# is only a guard: should the check ever be lost, the run stops at once instead of filling the
# disk.
case_not_enough_room() {
    local planned=1000000000000000000
    printf 'old' >messages
    run prlimit --fsize=$((1 << 20)) "$bin_dir/ssd_huge_total"
    expect_failure "not enough free space for \"messages\": $((planned + planned / 255 + (1 << 20))) bytes needed, [0-9]+ available"
    expect_size messages 0
}

# 2^62 blocks of 4 KiB is more than 64 bits hold: read as the most there can be, not as 0 bytes.
case_free_space_figure_saturates() {
    run env LD_PRELOAD="$shim" SHIM_STATVFS="4611686018427387904 4096" "$small"
    expect_success
    expect_complete_file
}

# A planned total past the file-size limit is refused before anything is written.
case_file_size_limit() {
    printf 'old' >messages
    run prlimit --fsize=$((total - 1)) "$small"
    expect_failure "the file-size limit is too small for \"messages\": $total bytes needed, $((total - 1)) allowed"
    expect_size messages 0

    run prlimit --fsize="$total" "$small"
    expect_success
    expect_complete_file
}

# A device is not a regular file: no room check, and no byte count in the report.
case_device_full() {
    ln -s /dev/full messages
    run "$small"
    expect_failure 'writing "messages" failed: No space left on device'
    [[ -L messages && -c messages ]] || die "messages no longer links to a device"
}

# What cannot be synced has nothing the sync could lose: a run into it completes.
case_unsyncable_targets() {
    ln -s /dev/null messages
    run "$small"
    expect_success

    rm messages
    mkfifo messages
    cat messages >received &
    run "$small"
    wait $!
    expect_success
    expect_complete_file received
}

# A reader that takes one byte and leaves: the pipe cannot hold the rest.
case_reader_leaves() {
    mkfifo messages
    dd if=messages of=/dev/null bs=1 count=1 status=none &
    run "$small"
    wait $!
    expect_failure 'writing "messages" failed: Broken pipe'
}

# Once the checks have passed, the file-size limit is lowered and "messages" renamed, with a new
# file put in its place. The run is cut short, the first time inside the writes and the second
# time only when the last buffered bytes are written out, and counts what reached its own file.
case_short_write_to_file() {
    local limit
    for limit in 2500 $((total - 1)); do
        rm -f messages moved
        start_stopped_run "$small"
        mv messages moved
        : >messages
        prlimit --pid "$stopped_run" --fsize="$limit"
        continue_stopped_run
        expect_failure "writing \"messages\" failed after $limit of $total bytes reached the file: File too large"
        expect_size moved "$limit"
        expect_size messages 0
        [[ $(LC_ALL=C tr -d 'a-z' <moved | wc -c) -eq 0 ]] || die "the file holds bytes that are not a-z"
    done
}

case_result_not_written() {
    local redirection reason
    mkfifo pipe
    while IFS='|' read -r redirection reason; do
        rm -f messages
        # The redirection happens in the child, so that run still captures its status.
        run bash -c "exec \"\$0\" $redirection" "$small"
        expect_failure "cannot write the result to standard output: $reason"
        expect_complete_file
    done <<'EOF'
>/dev/full|No space left on device
>&-|Bad file descriptor
3<>pipe >pipe 3>&-|Broken pipe
EOF
}

# Data that never reaches the device is a failure, through a file system and raw.
case_write_back_fails() {
    need_file_system ext4 mkfs.ext4
    local lost='syncing "messages" to the device failed: (Input/output error|No space left on device)'
    failing_device backing_fs
    mkfs.ext4 -q -E lazy_itable_init=1,lazy_journal_init=1,nodiscard "$loop"
    mount_at fs "$loop"
    cd fs
    run "$medium"
    expect_failure "$lost"
    cd "$work"

    failing_device backing_raw
    ln -s "$loop" messages
    run "$medium"
    expect_failure "$lost"
}

# A block device too small for the run is refused before it is written; one large enough is
# written and holds the payload.
case_device_too_small() {
    need_loop_devices
    local size
    for size in 65536 70144; do
        truncate -s "$size" "device$size"
        attach_loop "device$size"
        rm -f messages
        ln -s "$loop" messages
        run "$small"
        if ((size < total)); then
            expect_failure "not enough free space for \"messages\": $total bytes needed, $size available"
            cmp -s -n "$size" /dev/zero "$loop" || die "the device was written"
        else
            expect_success
            head -c "$total" "$loop" >written
            expect_complete_file written
        fi
    done
}

# btrfs counts the file that the open has just truncated as used until its next commit.
case_free_space_lags_truncation() {
    need_file_system btrfs mkfs.btrfs
    truncate -s 32M image
    mkfs.btrfs -q --mixed image >/dev/null
    attach_loop image
    mount_at fs "$loop"
    cd fs
    run "$medium"
    expect_success
    sync
    run "$medium"
    expect_success
    expect_complete_file messages "$medium_block" "$medium_count"
}

# ext4 takes blocks for the file's records too: the run asks for a margin beyond the file, and
# with that margin it finishes.
case_metadata_margin() {
    need_file_system ext4 mkfs.ext4
    truncate -s 32M image
    mkfs.ext4 -q -m 0 -E nodiscard image
    attach_loop image
    mount_at fs "$loop"
    local block_size needed enough available
    block_size=$(stat -f -c %S fs)
    needed=$((medium_total + medium_total / 255 + (1 << 20)))
    enough=$(((needed + block_size - 1) / block_size * block_size))
    cd fs
    for available in "$medium_total" $((enough - block_size)) "$enough"; do
        rm -f messages
        leave_available . "$available"
        run "$medium"
        if ((available < needed)); then
            expect_failure "not enough free space for \"messages\": $needed bytes needed, $available available"
        else
            expect_success
            expect_complete_file messages "$medium_block" "$medium_count"
        fi
    done
}

# A multi-config generator builds the optimised release when no configuration is named.
case_multi_config_builds_release() {
    command -v ninja >/dev/null || skip "needs ninja for the Ninja Multi-Config generator"
    run "$cmake" -S "$source_dir" -B build -G "Ninja Multi-Config" -DBUFFER_SIZE=10000 -DWRITE_COUNT=7
    [[ $status -eq 0 ]] || die "configuring with Ninja Multi-Config failed"
    run "$cmake" --build build
    [[ $status -eq 0 ]] || die "building with Ninja Multi-Config failed"
    [[ -x build/Release/$program && ! -e build/Debug/$program ]] ||
        die "the default configuration is not Release"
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
            tr -s ' \n' '  ' <"$err" | grep -qF -- "$expected" ||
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
