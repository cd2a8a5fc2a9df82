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

suffix=
[[ $variant == timed_sync ]] && suffix=_timed_sync
program=simple_ssd_write_fp$suffix
small=$bin_dir/ssd_small$suffix # 7 writes of 10000 bytes
block=10000
count=7
total=$((block * count))
medium=$bin_dir/ssd_medium$suffix # 16 writes of 1000000 bytes, for the file-system images
medium_block=1000000
medium_count=16
medium_total=$((medium_block * medium_count))
source "$(dirname "$0")/fixtures.sh"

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

# Starts a run that stops itself at a clock reading, by default the one just before its writes
# ("real stop": just after them); the case acts on it, then continues it.
start_stopped_run() { # COMMAND...: leaves its process in $stopped_run
    "${with_default_signals[@]}" LD_PRELOAD="$shim" SHIM_REALTIME="${stop_readings:-stop}" "$@" \
        >"$out" 2>"$err" &
    stopped_run=$!
    local tries
    for ((tries = 0; tries < 1000; tries++)); do
        [[ $(sed 's/.*) //' "/proc/$stopped_run/stat" 2>/dev/null | cut -d' ' -f1) == T ]] && return 0
        sleep 0.01
    done
    die "the run did not stop before its writes"
}

# Until another program, HOLDER, holds a lock on FILE: an exclusive lock can no longer be had.
wait_for_lock() { # FILE HOLDER
    while flock -n -x "$1" true; do
        kill -0 "$2" 2>/dev/null || die "the lock's holder ended"
        sleep 0.01
    done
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

# A new "messages" is made as any new file is: 0666 less the umask. One that another process
# makes between the open and the exclusive create is opened, not failed; a link made there is met
# by the next open, as a link: one to nothing is refused and creates nothing, another user's is
# refused and what it leads to stays as it was.
case_new_file() {
    local mask mode
    for mask in 022:644 077:600 002:664; do
        rm -f messages
        (umask "${mask%:*}" && run "$small" && expect_success)
        mode=$(stat -c %a messages)
        [[ $mode == "${mask#*:}" ]] || die "with umask ${mask%:*} the new file's mode is $mode"
    done
    rm messages
    run env LD_PRELOAD="$shim" SHIM_OPEN_RACE=file "$small"
    expect_success
    expect_complete_file

    rm messages
    run env LD_PRELOAD="$shim" SHIM_OPEN_RACE="link planted" "$small"
    expect_failure '"messages" is a symbolic link to "planted", which does not exist'
    [[ ! -e planted ]] || die "the exclusive create followed a link planted before it"
    need_root "to plant another user's link"
    rm messages
    printf 'old' >victim
    run env -u SUDO_UID LD_PRELOAD="$shim" SHIM_OPEN_RACE="link victim 65534" "$small"
    expect_failure '"messages" is a symbolic link owned by (nobody \()?uid 65534\)?, not by you or root: refusing to follow it; make the link as yourself, or as root: sudo ln -sfn victim messages'
    [[ $(cat victim) == old ]] || die "another user's link planted before the exclusive create was followed"
}

case_truncates_longer_file() {
    head -c $((total + 12345)) /dev/zero | tr '\0' Z >messages
    run "$small"
    expect_success
    expect_complete_file
}

# Two runs in the same second write the same payload; a run in another second writes another one.
case_payload_depends_on_second_only() {
    mkdir a b c
    local tries second
    # Into the next second, and 50 ms past it: time(2) reads a coarse clock, a tick behind date's.
    next_second() {
        local now
        now=$(date +%s)
        while [[ $(date +%s) -eq $now ]]; do sleep 0.01; done
        sleep 0.05
        second=$(date +%s)
    }
    for ((tries = 0; tries < 5; tries++)); do
        next_second
        (cd a && run "$small" && expect_success)
        (cd b && run "$small" && expect_success)
        [[ $(date +%s) -eq $second ]] && break
    done
    ((tries < 5)) || die "could not make two runs within one second"
    expect_complete_file a/messages
    cmp -s a/messages b/messages || die "two runs in the same second wrote different payloads"

    next_second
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

# A clock that fails, stands still, runs back or jumps past what 64-bit nanoseconds hold (by
# 2^63 ns exactly, or by some 3000 years, past what scaling the seconds holds) gives no rate. A failed first reading stops the run before it writes anything.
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
0.000000000 94670000000.000000000|$jumped|complete
fail|cannot read the realtime clock: Invalid argument|empty
1700000000.000000000 fail|cannot read the realtime clock: Invalid argument|complete
EOF
}

# The file system commits before the clock starts; the sync comes once the clock has stopped, or,
# in the timed-sync binary, before it stops.
case_interval_and_sync() {
    local expected='syncfs realtime realtime fdatasync' calls
    [[ $variant == timed_sync ]] && expected='syncfs realtime fdatasync realtime'
    run env LD_PRELOAD="$shim" SHIM_TRACE=trace "$small"
    expect_success
    calls=$(echo $(cut -d' ' -f1 trace))
    [[ $calls == "$expected" ]] || die "the calls were '$calls', expected '$expected'"
    expect_complete_file
}

# Any other argument is refused before anything is opened, with status 2: a mistyped option or a
# directory meant to be measured would otherwise fill the current one. An old "messages" stays.
case_arguments_refused() {
    mkdir target
    printf 'old' >messages
    expect_refused() { # ARGUMENT...
        run "$small" "$@"
        [[ $status -eq 2 ]] || die "'$*' ended with status $status, expected 2"
        [[ ! -s $out ]] || die "'$*' printed on standard output"
        [[ $(cat "$err") == "$program: takes no arguments (it writes in the current directory: cd /mnt/nvme && $program); --help says more" ]] ||
            die "'$*' said: $(cat "$err")"
        [[ ! -e messages || $(cat messages) == old ]] || die "'$*' changed messages"
        [[ -z $(ls -A target) ]] || die "'$*' wrote into the directory it named"
    }
    expect_refused --hlep
    expect_refused -v
    expect_refused "$work/target"
    expect_refused --
    expect_refused ""
    expect_refused --verbose messages
    rm messages
    expect_refused target
    [[ ! -e messages ]] || die "a refused run created messages"
}

# --help, -h and --version, wherever they stand, print their text and touch nothing: no payload,
# no file. The help speaks of this build's run.
case_help_and_version() {
    local arguments expected
    while IFS='|' read -r arguments expected; do
        rm -f messages
        run "$small" $arguments
        [[ $status -eq 0 && ! -s $err ]] || die "'$arguments' ended with status $status"
        grep -qE "$expected" "$out" || die "'$arguments' printed no line matching '$expected'"
        [[ ! -e messages ]] || die "'$arguments' created messages"
    done <<EOF
--help|^Usage: $program \[--help \| --version\]\$
-h|^  size: +70000 bytes, 7 writes of 10000 bytes\$
other --help|^  room needed: 1118850 bytes\$
--version|^$program [0-9]+\\.[0-9]+\$
-v --version --help|^total: 70000 bytes\$
EOF
    run "$small" --version
    local sync='not timed, after the clock stops'
    [[ $variant == timed_sync ]] && sync='timed, before the clock stops'
    diff <(tail -n +2 "$out") - <<EOF || die "--version does not give the build's parameters"
payload: 10000 bytes
writes: 7
total: 70000 bytes
sync: $sync
EOF
    printf 'old' >messages
    run "$small" --help
    [[ $(cat messages) == old ]] || die "--help changed messages"
    run bash -c 'exec "$0" --help >/dev/full' "$small"
    expect_failure 'cannot write the text to standard output: No space left on device'

    # 17.2 GB: some 25 s at 700 MB/s, some 115 s at 150 MB/s.
    run "$bin_dir/ssd_at_ext2_limit" --help
    grep -qx '  time taken:  about 25 s at 700 MB/s, about 2 min at 150 MB/s' "$out" ||
        die "the time estimates of a 17.2 GB build are wrong: $(grep 'time taken' "$out")"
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

# The room asked for is the file and a margin for the file system's records, exactly. Before the
# truncation the old file's blocks count as room, since they come back: one byte less than the
# two together is refused, and leaves the old file as it was. Where the two are enough (exactly
# enough too), the file is emptied and the figure read again: one byte less than the room is then
# refused, with the file empty. A figure past 64 bits (2^62 blocks of 4 KiB) is read as the most there can be, not
# as 0 bytes.
case_free_space_figures() {
    local needed=$((total + total / 255 + (1 << 20))) old figure expected
    printf 'old' >messages
    old=$(($(stat -c '%b * %B' messages)))
    ((old > 0)) || skip "a 3-byte file takes no blocks here"
    local counted="not enough free space for \"messages\": $needed bytes needed, $((needed - 1 - old)) available \\(counting the $old bytes the old \"messages\" holds\\)"
    while IFS='|' read -r figure expected; do
        printf 'old' >messages
        run env LD_PRELOAD="$shim" SHIM_STATVFS="$figure" "$small"
        case $expected in
        fits)
            expect_success
            expect_complete_file
            ;;
        kept)
            expect_failure "$counted"
            [[ $(cat messages) == old ]] || die "a run refused before the truncation changed messages"
            ;;
        emptied)
            expect_failure "not enough free space for \"messages\": $needed bytes needed, ${figure% *} available"
            expect_size messages 0
            ;;
        esac
    done <<EOF
$((needed - 1 - old)) 1|kept
$((needed - old)) 1|emptied
$((needed - 1)) 1|emptied
$needed 1|fits
4611686018427387904 4096|fits
EOF

    # A real file system too small for the run: a 4 MiB tmpfs and the 16 MB build.
    need_root "to mount a tmpfs"
    mount_at small_fs -t tmpfs -o size=4m tmpfs
    cd small_fs
    printf 'user' >messages
    run "$medium"
    expect_failure 'not enough free space for "messages": [0-9]+ bytes needed, [0-9]+ available \(counting the [0-9]+ bytes the old "messages" holds\)'
    [[ $(cat messages) == user ]] || die "a run refused on a full tmpfs changed messages"
}

# File systems that report no size at all (f_blocks 0) are not judged full.
case_file_systems_without_size() {
    need_loop_devices
    local type
    for type in ramfs tmpfs; do
        mount_at "$type" -t "$type" -o size=0 "$type"
        [[ $(stat -f -c %b "$type") -eq 0 ]] || skip "$type reports a size here"
        (cd "$type" && run "$small" && expect_success && expect_complete_file)
    done
}

# A planned total past the file-size limit (the soft one, whatever the hard one allows) is
# refused before the open, so an existing file is left as it was and none is created. The limit
# is the kernel's for regular files only: a device takes the run under it.
case_file_size_limit() {
    local limit
    for limit in $((total - 1)) $((total - 1)):unlimited; do
        printf 'old' >messages
        run prlimit --fsize="$limit" "$small"
        expect_failure "the file-size limit is too small for \"messages\": $total bytes needed, $((total - 1)) allowed"
        [[ $(cat messages) == old ]] || die "messages was changed"
    done
    rm messages
    run prlimit --fsize=$((total - 1)) "$small"
    [[ $status -eq 1 && ! -e messages ]] || die "a run refused for the file-size limit created messages"

    run prlimit --fsize="$total" "$small"
    expect_success
    expect_complete_file

    rm messages
    ln -s /dev/null messages
    run prlimit --fsize=1000 "$small"
    expect_success
}

# A device is not a regular file: no room check, and no byte count in the report.
case_device_full() {
    ln -s /dev/full messages
    run "$small"
    expect_failure 'writing "messages" failed: No space left on device'
    [[ -L messages && -c messages ]] || die "messages no longer links to a device"
}

# What cannot be synced has nothing the sync could lose: a run into it completes. A FIFO that
# nobody reads is refused, not waited on.
case_unsyncable_targets() {
    ln -s /dev/null messages
    run "$small"
    expect_success

    rm messages
    mkfifo messages
    cat messages >received &
    wait_for_fifo_reader $! messages
    run "$small"
    wait $!
    expect_success
    expect_complete_file received

    # Nobody reads: refused at once rather than waited on forever, and nothing is written.
    run timeout 10 "$small"
    expect_failure '"messages" is a FIFO with no reader: start its reader first'
}

# A reader that takes one byte and leaves: the pipe cannot hold the rest.
case_reader_leaves() {
    mkfifo messages
    dd if=messages of=/dev/null bs=1 count=1 status=none &
    wait_for_fifo_reader $! messages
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
    while IFS='|' read -r redirection reason; do
        rm -f messages
        # The redirection happens in the child, so that run still captures its status.
        run bash -c "exec \"\$0\" $redirection" "$small"
        expect_failure "cannot write the result to standard output: $reason"
        expect_complete_file
    done <<'EOF'
>/dev/full|No space left on device
EOF

    # Closed, it would lose the result after the whole run: refused before anything is opened.
    printf 'old' >messages
    run bash -c 'exec "$0" >&-' "$small"
    expect_failure 'standard output is closed: the result would be lost'
    [[ $(cat messages) == old ]] || die "a run refused for a closed standard output changed messages"
    rm messages
    run bash -c 'exec "$0" >&-' "$small"
    [[ $status -eq 1 && ! -e messages ]] || die "a run with standard output closed created messages"

    # A pipe whose reader has gone before the run starts: refused before anything is opened.
    mkfifo pipe
    printf 'old' >messages
    run bash -c 'exec "$0" 3<>pipe >pipe 3>&-' "$small"
    expect_failure 'standard output is a pipe with no reader; the result would be lost'
    [[ $(cat messages) == old ]] || die "a run refused for its standard output changed messages"

    # A reader that leaves during the run, here while it is stopped before its writes: the data
    # is written, and the result line is what fails.
    rm messages
    exec 3<>pipe
    { out=$work/pipe start_stopped_run "$small"; } 3>&-
    exec 3>&-
    continue_stopped_run
    out=/dev/null expect_failure 'cannot write the result to standard output: Broken pipe'
    expect_complete_file
}

# Standard output that is "messages" itself, truncated or appended to by the shell, is refused
# before the open: the result line would land in the data. A device shared by both is not.
case_standard_output_is_messages() {
    local redirection kept
    while IFS='|' read -r redirection kept; do
        printf 'old' >messages
        run bash -c "exec \"\$0\" $redirection" "$small"
        expect_failure 'standard output is "messages" itself; the result line would overwrite the data'
        [[ $(cat messages) == "$kept" ]] || die "messages holds '$(cat messages)', expected '$kept'"
    done <<'EOF'
>messages|
>>messages|old
1<>messages|old
EOF
    rm messages
    ln -s /dev/null messages
    run bash -c 'exec "$0" >/dev/null' "$small"
    [[ $status -eq 0 && ! -s $err ]] || die "a run with messages and standard output both /dev/null failed"

    # Nor is a file of the same inode number on another file system: the first file of each of
    # two new tmpfs.
    need_root "to mount a tmpfs"
    rm messages
    mount_at one -t tmpfs -o size=1m tmpfs
    mount_at two -t tmpfs -o size=4m tmpfs
    : >one/result
    printf 'old' >two/messages
    [[ $(stat -c %i one/result) == $(stat -c %i two/messages) ]] || skip "tmpfs numbers its inodes across mounts here"
    (cd two && run bash -c 'exec "$0" >../one/result' "$small" && [[ $status -eq 0 && ! -s $err ]]) ||
        die "a run whose standard output has the inode number of messages on another file system failed"
    [[ $(cat one/result) =~ $number_pattern ]] || die "the result line is '$(cat one/result)'"
    expect_complete_file two/messages
}

# Real errors, injected where the kernel returns them. An interrupted write goes on with the rest
# of its block, whether it was stdio writing out its buffer (2nd write) or a block passed
# straight through (1st, 3rd), and the last one written out once the writes are done (every 2nd
# from the 2nd on); each of them reaches the file before its sync. Interrupted syncs and an
# interrupted result line are made again. Any other error stops the run at once, counting what
# reached the file, not what stdio had accepted; so does a write interrupted forever. On /dev/null,
# whose position is always 0, an interrupted run goes on and writes no more than the run.
case_injected_write_errors() {
    need_tool strace strace
    local target call error when expected traced
    while IFS='|' read -r target call error when expected; do
        rm -f messages trace
        traced=$PWD/messages
        [[ $target == null ]] && ln -s /dev/null messages && traced=/dev/null
        [[ $target == result ]] && traced=$out
        # LeakSanitizer's check at exit needs ptrace, which strace holds.
        run env ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" strace -o trace -P "$traced" \
            -e trace=write,fdatasync,syncfs -e inject="$call":error="$error":when="$when" "$small"
        case $expected in
        complete)
            expect_success
            [[ $target == null ]] || expect_complete_file
            ;;
        forever)
            expect_failure "writing \"messages\" failed after 0 of $total bytes reached the file: Interrupted system call"
            expect_size messages 0
            ;;
        *)
            expect_failure "writing \"messages\" failed after $expected of $total bytes reached the file: Input/output error"
            expect_size messages "$expected"
            ;;
        esac
        [[ $target != messages ]] ||
            awk '/^fdatasync/ {synced = 1} synced && /^write/ {exit 1}' trace ||
            die "$call $error at $when: a write to the file came after its sync"
        if [[ $target == null ]]; then
            local written
            written=$(awk -F'= ' '/^write/ && $NF + 0 > 0 {sum += $NF} END {print sum + 0}' trace)
            ((written <= total)) || die "$call $error at $when wrote $written bytes into /dev/null for a $total-byte run"
        fi
    done <<'EOF'
messages|write|EINTR|1|complete
messages|write|EINTR|2|complete
messages|write|EINTR|3|complete
messages|write|EINTR|2+2|complete
messages|write|EIO|2|8192
messages|write|EIO|3|12288
messages|write|EINTR|1+|forever
messages|fdatasync|EINTR|1|complete
messages|syncfs|EINTR|1|complete
null|write|EINTR|1|complete
null|write|EINTR|2+2|complete
result|write|EINTR|1|complete
EOF
}

# From a regular file or a block device every sync error means the data may not be on the
# device, the errors that mean "cannot be synced" on a character device or pipe included; from
# /dev/null those two mean just that.
case_sync_errors_on_files() {
    local target error reason
    while IFS='|' read -r target error reason; do
        rm -f messages
        [[ $target == null ]] && ln -s /dev/null messages
        if [[ $target == device ]]; then
            need_loop_devices
            truncate -s 1M device
            attach_loop device
            ln -s "$loop" messages
        fi
        run env LD_PRELOAD="$shim" SHIM_FDATASYNC="$error" "$small"
        if [[ $reason == fine ]]; then
            expect_success
        else
            expect_failure "syncing \"messages\" to the device failed: $reason"
        fi
    done <<'EOF'
file|EROFS|Read-only file system
file|EINVAL|Invalid argument
file|EIO|Input/output error
null|EROFS|fine
null|EINVAL|fine
device|EROFS|Read-only file system
device|EINVAL|Invalid argument
EOF
}

# Where two things fail, the data's failure is reported: the first of a write, the sync and the
# close, and any of them over a failed clock reading.
case_failures_in_order() {
    local target readings settings expected
    while IFS='|' read -r target readings settings expected; do
        rm -f messages
        [[ $target == full ]] && ln -s /dev/full messages
        run env LD_PRELOAD="$shim" SHIM_REALTIME="$readings" $settings "$small"
        expect_failure "$expected"
    done <<'EOF'
full|1.000000000 fail||writing "messages" failed: No space left on device
full||SHIM_FCLOSE=EIO|writing "messages" failed: No space left on device
file||SHIM_FCLOSE=EIO|closing "messages" failed: Input/output error
file|1.000000000 fail|SHIM_FCLOSE=EIO|closing "messages" failed: Input/output error
file||SHIM_FDATASYNC=EIO SHIM_FCLOSE=EIO|syncing "messages" to the device failed: Input/output error
EOF
}

# Data that never reaches the device is a failure, through a file system and raw.
case_write_back_fails() {
    need_file_system ext4 mkfs.ext4 e2fsprogs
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

# An 8 MiB loop device with one partition, from 1 MiB to 5 MiB, in an MBR; where the kernel reads
# no partition tables, the partition is added as a partitioner adds it. Leaves the disk in
# $loop and the partition in $partition.
partitioned_device() {
    need_tool addpart util-linux
    truncate -s 8M disk
    printf '\x00\x00\x00\x00\x83\x00\x00\x00\x00\x08\x00\x00\x00\x20\x00\x00' |
        dd of=disk bs=1 seek=446 conv=notrunc status=none
    printf '\x55\xaa' | dd of=disk bs=1 seek=510 conv=notrunc status=none
    attach_loop disk -P
    partition=${loop}p1
    [[ -e /sys/class/block/${loop#/dev/}/${partition#/dev/} ]] || addpart "$loop" 1 2048 8192 ||
        skip "cannot add a partition to a loop device"
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        [[ -b $partition ]] && return 0
        sleep 0.01
    done
    skip "no device node $partition for the partition"
}

# The device or partition "messages" leads to is refused, its first bytes unwritten.
expect_in_use() { # DEVICE WHAT-HOLDS-IT
    rm -f messages
    ln -s "$1" messages
    run "$small"
    expect_failure "\"messages\" leads to $1, which is in use \($2\): refusing to write it"
    cmp -s -n 446 /dev/zero "$1" || die "$1, which is in use, was written"
}

# A block device in use is refused before a byte is written, with what holds it where the kernel
# tells: a file system mounted from it or from one of its partitions (on mount points whose names
# /proc writes escaped, named as they are: a blank inside and at the end, a backslash), another
# program's exclusive open. Once free, it is written.
case_device_in_use() {
    need_loop_devices
    need_tool mkfs.ext4 e2fsprogs
    need_tool python3 python3
    partitioned_device
    mkfs.ext4 -q -E nodiscard "$partition"
    local mount_point named
    for mount_point in "fs dir" "mnt " 'a\b'; do
        mount_at "$mount_point" "$partition"
        # The backslash as a pattern, taken as it is or in its octal escape.
        named="mounted on $work/$(sed 's/\\/\\\\(134)?/g' <<<"$mount_point")"
        expect_in_use "$partition" "$named"
        expect_in_use "$loop" "its partition ${partition#/dev/} is $named"
        umount "$work/$mount_point"
        mounts=()
    done

    python3 -c 'import os, sys, time; os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL); open("held", "w").close(); time.sleep(30)' "$loop" &
    local holder=$! tries
    cleanup_steps+=("kill $holder 2>/dev/null")
    for ((tries = 0; tries < 500; tries++)); do
        [[ -e held ]] && break
        sleep 0.01
    done
    [[ -e held ]] || die "the other program did not open the device"
    expect_in_use "$loop" 'mounted, swap, held by a device, or opened exclusively by another program'
    kill "$holder"
    wait "$holder" || true
    run "$small"
    expect_success
    head -c "$total" "$loop" >written
    expect_complete_file written
}

# A device used as swap, or whose partition is, is refused.
case_device_used_as_swap() {
    need_loop_devices
    need_tool mkswap util-linux
    need_tool swapon mount
    partitioned_device
    local device
    for device in "$partition" "$loop"; do
        mkswap -q "$device" >/dev/null
        swapon "$device" 2>/dev/null || skip "cannot use a loop device as swap here"
        cleanup_steps=("swapoff $device" "${cleanup_steps[@]}")
        if [[ $device == "$loop" ]]; then
            expect_in_use "$loop" 'used as swap'
        else
            expect_in_use "$loop" "its partition ${partition#/dev/} is used as swap"
        fi
        swapoff "$device"
        wipefs -q -a "$device"
    done
}

# A device that device-mapper builds on is held: the partition, and so its disk, are refused.
case_device_held_by_dm() {
    need_loop_devices
    need_tool dmsetup dmsetup
    partitioned_device
    local name=${work##*/}
    dmsetup create "$name" --table "0 8192 linear $partition 0" 2>/dev/null ||
        skip "cannot make a device-mapper device here (a kernel without device-mapper?)"
    cleanup_steps=("dmsetup remove $name" "${cleanup_steps[@]}")
    local holder
    holder=$(ls "/sys/class/block/${partition#/dev/}/holders")
    expect_in_use "$partition" "held by $holder"
    expect_in_use "$loop" "its partition ${partition#/dev/} is held by $holder"
}

# A regular file that a loop device serves is in use as the device is, mounted or not: refused
# before a byte is written, with the device and its mount point (or its partition's) named. It
# is told by identity: root's run reads the device's own record, another user's the path sysfs
# gives. A file that has lost the name it was attached by is still told by root, and by another
# user once the name leads to it again; a new file of that name is another, and is written.
case_file_behind_a_loop_device() {
    need_loop_devices
    need_tool mkfs.ext2 e2fsprogs
    need_tool setpriv util-linux
    local as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    truncate -s 8M image
    mkfs.ext2 -q -E nodiscard image
    chmod 666 image
    attach_loop image
    ln -s image messages
    expect_file_refused() { # FILE MOUNTED RUN...: its boot block unwritten, its size kept
        run "${@:3}"
        expect_failure "\"messages\" is the file behind $loop$2: refusing to write it"
        expect_size "$1" 8388608
        cmp -s -n 1024 /dev/zero "$1" || die "the file behind $loop was written"
    }
    expect_file_refused image '' "$small"
    mount_at img "$loop"
    expect_file_refused image ", mounted on $work/img" "$small"
    chmod 755 "$work"
    cp "$small" ./ssd_small
    expect_file_refused image ", mounted on $work/img" "${as_nobody[@]}" ./ssd_small

    ln image other_name
    rm image
    ln -sfn other_name messages
    expect_file_refused other_name ", mounted on $work/img" "$small"
    ln other_name image
    expect_file_refused other_name ", mounted on $work/img" "${as_nobody[@]}" ./ssd_small
    rm image
    printf 'old' >image
    ln -sfn image messages
    run "$small"
    expect_success
    expect_complete_file image

    # A disk image whose partition is mounted is in use as the partition is.
    rm messages
    partitioned_device
    mkfs.ext2 -q -E nodiscard "$partition"
    mount_at part "$partition"
    ln -s disk messages
    run "$small"
    expect_failure "\"messages\" is the file behind $loop, its partition ${partition#/dev/} is mounted on $work/part: refusing to write it"
    cmp -s -n 446 /dev/zero disk || die "the disk image behind $loop was written"

    # A file of the same inode number on another file system is another too: the first file of
    # each of two new tmpfs, one behind a loop device.
    mount_at one -t tmpfs -o size=2m tmpfs
    mount_at two -t tmpfs -o size=4m tmpfs
    truncate -s 1M one/image
    printf 'old' >two/messages
    [[ $(stat -c %i one/image) == $(stat -c %i two/messages) ]] || skip "tmpfs numbers its inodes across mounts here"
    attach_loop one/image
    (cd two && run "$small" && expect_success)
    expect_complete_file two/messages
}

# A block device too small for the run is refused before it is written; one large enough, also
# one of exactly the run's size, is written and holds the payload. A read-only one is refused, and
# so is one that is standard output too.
case_device_too_small() {
    need_loop_devices
    local size_of program_file size run_total
    while read -r size_of size; do
        if [[ $size_of == small ]]; then program_file=$small run_total=$total; else program_file=$medium run_total=$medium_total; fi
        truncate -s "$size" "device$size"
        attach_loop "device$size"
        rm -f messages
        ln -s "$loop" messages
        run "$program_file"
        if ((size < run_total)); then
            expect_failure "not enough free space for \"messages\": $run_total bytes needed, $size available"
            cmp -s -n "$size" /dev/zero "$loop" || die "the device was written"
        else
            expect_success
            head -c "$run_total" "$loop" >written
            if [[ $size_of == small ]]; then expect_complete_file written; else expect_complete_file written "$medium_block" "$medium_count"; fi
        fi
    done <<'EOF'
small 65536
small 70144
medium 15999488
medium 16000000
EOF

    # Attached read-only: a flag set with blockdev --setro would outlive the device's detach.
    truncate -s 1M read_only
    attach_loop read_only --read-only
    rm -f messages
    ln -s "$loop" messages
    run "$small"
    expect_failure '"messages" is a read-only device'
    cmp -s -n 1048576 /dev/zero "$loop" || die "the read-only device was written"

    # Standard output the same device: the result line would land in its first bytes. The
    # file-size limit, which is for regular files, does not stop a run into a device.
    truncate -s 1M shared_device
    attach_loop shared_device
    rm -f messages
    ln -s "$loop" messages
    run bash -c 'exec "$0" >messages' "$small"
    expect_failure 'standard output is "messages" itself; the result line would overwrite the data'
    cmp -s -n 1048576 /dev/zero "$loop" || die "a device that is also standard output was written"
    run prlimit --fsize=1000 "$small"
    expect_success
    head -c "$total" "$loop" >written
    expect_complete_file written
}

# Until btrfs commits, its free-space figure still counts a file that the run has just
# truncated, and not yet what was written since its last commit: after two runs in one directory
# it shows room for a run in another that is not there. The run reads the figure only once the
# file system has committed. Each step checks, from the figure the shim saw just before that
# commit, that the lag was there to be caught; the long commit interval keeps btrfs from
# committing on its own in between.
case_free_space_lags_truncation() {
    need_file_system btrfs mkfs.btrfs btrfs-progs
    truncate -s 32M image
    mkfs.btrfs -q --mixed image >/dev/null
    attach_loop image
    mount_at fs "$loop" -o commit=300
    local needed=$((medium_total + medium_total / 255 + (1 << 20))) uncommitted
    mkdir fs/a fs/b
    cd fs/a
    run "$medium"
    expect_success
    sync -f .
    run env LD_PRELOAD="$work/shim.so" SHIM_TRACE="$work/trace" "$medium"
    expect_success
    expect_complete_file messages "$medium_block" "$medium_count"
    # The last check, made once the truncation has given the old file's blocks back.
    uncommitted=$(awk '$1 == "syncfs" {last = $2} END {print last}' "$work/trace")
    ((uncommitted < needed)) || skip "btrfs committed the truncation before the check ($uncommitted available)"

    cd ../b
    rm "$work/trace"
    run env LD_PRELOAD="$work/shim.so" SHIM_TRACE="$work/trace" "$medium"
    expect_failure "not enough free space for \"messages\": $needed bytes needed, [0-9]+ available"
    expect_size messages 0
    uncommitted=$(awk '$1 == "syncfs" {last = $2} END {print last}' "$work/trace")
    ((uncommitted >= needed)) || skip "btrfs committed the other run's file before the check ($uncommitted available)"
}

# A file system's largest file is found before the clock, without writing: ext2 with 1 KiB blocks
# holds 17247252480 bytes, which a probe writing one byte at the limit's last offset and one past
# it confirms. A run of exactly that size passes the check (and here fails the room check), one
# byte more is refused, both leaving an old file as it was, and a run that fits is written from
# the start of the file.
case_file_cannot_grow() {
    need_file_system ext2 mkfs.ext2 e2fsprogs
    local limit=17247252480
    truncate -s 32M image
    mkfs.ext2 -q -b 1024 -m 0 -E nodiscard image
    attach_loop image
    mount_at fs "$loop"
    cd fs
    dd if=/dev/zero of=probe bs=1 count=1 seek=$((limit - 1)) status=none 2>/dev/null ||
        skip "this kernel's ext2 does not take a byte at offset $((limit - 1))"
    ! dd if=/dev/zero of=probe bs=1 count=1 seek=$limit status=none 2>/dev/null ||
        skip "this kernel's ext2 takes a byte at offset $limit"
    rm probe
    printf 'old' >messages
    run "$bin_dir/ssd_past_ext2_limit"
    expect_failure "\"messages\" cannot grow to $((limit + 1)) bytes on this file system"
    [[ $(cat messages) == old ]] || die "a run refused for the largest file changed messages"
    run "$bin_dir/ssd_at_ext2_limit"
    expect_failure 'not enough free space for "messages": [0-9]+ bytes needed, [0-9]+ available \(counting the [0-9]+ bytes the old "messages" holds\)'
    [[ $(cat messages) == old ]] || die "a run refused for room changed messages"
    run "$medium"
    expect_success
    expect_complete_file messages "$medium_block" "$medium_count"
}

# A second run in the same directory is refused without touching the first one's file, which is
# held from the open until the close; here the first is stopped just after its writes. Devices
# are shared, and runs into one, or another program's lock on one, refuse nothing.
case_one_run_at_a_time() {
    stop_readings="real stop" start_stopped_run "$small"
    out=$work/second_out err=$work/second_err run "$small"
    out=$work/second_out err=$work/second_err expect_failure 'another run is writing "messages"'
    continue_stopped_run
    expect_success
    expect_complete_file

    rm messages
    ln -s /dev/null messages
    stop_readings="real stop" start_stopped_run "$small"
    out=$work/second_out err=$work/second_err run "$small"
    out=$work/second_out err=$work/second_err expect_success
    continue_stopped_run
    expect_success

    # Nor does another program's lock on a device: /dev/null's own node where root can make one.
    need_tool flock util-linux
    rm messages
    if [[ $(id -u) -eq 0 ]]; then mknod messages c 1 3; else ln -s /dev/null messages; fi
    flock -F -x messages sleep 30 </dev/null >/dev/null 2>&1 &
    local holder=$!
    cleanup_steps+=("kill $holder 2>/dev/null")
    wait_for_lock messages "$holder"
    run "$small"
    expect_success
}

# The lock comes before anything changes the file: a second run, or another program holding a
# lock of its own, is refused with the file as it was. The first run's file is whole: every block
# equal, no zeros where a truncation came in between. Each way used to get past the lock: a file
# the second run's user can write but not read, and an open delayed until the first run has
# started; and a shared lock held by another program.
case_lock_before_truncation() {
    local second=(env out="$work/second_out" err="$work/second_err")
    # Written by an ordinary user with umask 577: mode 0200, write-only, as root cannot see.
    need_root "to run as an ordinary user"
    need_tool setpriv util-linux
    local as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    cp "$small" ./ssd_small
    chmod 755 "$work" ./ssd_small
    mkdir shared
    chmod 777 shared
    cd shared
    cp "$work/shim.so" ./shim.so
    local old_umask
    old_umask=$(umask)
    umask 577
    stop_readings="real stop" start_stopped_run "${as_user[@]}" ../ssd_small
    umask "$old_umask"
    [[ $(stat -c %a messages) == 200 ]] || die "the first run's file is mode $(stat -c %a messages), not 200"
    out=$work/second_out err=$work/second_err run "${as_user[@]}" ../ssd_small
    out=$work/second_out err=$work/second_err expect_failure 'another run is writing "messages"'
    continue_stopped_run
    expect_success
    expect_complete_file
    cd "$work"

    # The second run's open is held back until the first has started its writes: strace holds it
    # at the open's entry (its log shows the entry at once) until strace is killed, which lets
    # the open go on; its shell keeps its status.
    need_tool strace strace
    rm -f messages
    env ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" strace -f -o "$work/strace_log" -P messages -e trace=openat \
        -e inject=openat:delay_enter=60s:when=1 sh -c '"$0"; echo $? >"$1"' "$small" "$work/second_status" \
        >"$work/second_out" 2>"$work/second_err" &
    local delayed=$! tries
    cleanup_steps+=("kill -KILL $delayed 2>/dev/null")
    until grep -q '"messages"' "$work/strace_log" 2>/dev/null; do
        kill -0 "$delayed" 2>/dev/null || die "the second run ended before its open"
        sleep 0.01
    done
    stop_readings="real stop" start_stopped_run "$small"
    kill -KILL "$delayed"
    wait "$delayed" 2>/dev/null || true
    for ((tries = 0; tries < 3000; tries++)); do
        [[ -s $work/second_status ]] && break
        sleep 0.01
    done
    status=$(cat "$work/second_status" 2>/dev/null) || die "the second run did not end"
    out=$work/second_out err=$work/second_err expect_failure 'another run is writing "messages"'
    continue_stopped_run
    expect_success
    expect_complete_file

    # Another program's shared lock.
    need_tool flock util-linux
    echo data >messages
    flock -F -s messages sleep 30 </dev/null >/dev/null 2>&1 &
    local holder=$!
    cleanup_steps+=("kill $holder 2>/dev/null")
    wait_for_lock messages "$holder"
    run "$small"
    expect_failure 'another run is writing "messages"'
    [[ $(cat messages) == data ]] || die "a run refused for another program's lock changed messages"
}

# On a file system whose flock fails with ENOLCK or EOPNOTSUPP (a FUSE file system with a flock
# handler that says so), the run goes on: nothing there can keep two runs apart.
case_file_system_without_locks() {
    need_root "to mount a FUSE file system"
    [[ -x $bin_dir/lockless_fs ]] || skip "the FUSE fixture was not built (package libfuse3-dev, and pkg-config)"
    [[ -c /dev/fuse ]] || skip "needs /dev/fuse"
    local mode said
    for mode in ENOLCK EOPNOTSUPP; do
        mkdir "backing_$mode" "mnt_$mode"
        "$bin_dir/lockless_fs" "backing_$mode" "mnt_$mode" ${mode/ENOLCK/} || skip "cannot mount the FUSE file system"
        mounts+=("$work/mnt_$mode")
        : >"mnt_$mode/probe"
        ! flock -n "mnt_$mode/probe" true 2>"$work/flock_err" || skip "flock succeeds on the FUSE file system here"
        said=$([[ $mode == ENOLCK ]] && echo 'No locks available' || echo 'Operation not supported')
        grep -q "$said" "$work/flock_err" || skip "flock fails otherwise here: $(cat "$work/flock_err")"
        cd "mnt_$mode"
        run "$small"
        expect_success
        expect_complete_file
        rm -f messages
        cd "$work"
    done
}

# A link is followed only where its owner is the user running the benchmark or root; a run as
# root through sudo also follows the links of the user who ran sudo (SUDO_UID, in sudo's own form
# only). Anyone else's link is refused, the directory's owner's too, at the first link of a chain
# and further on, in the last component and in one on the way, with its owner and the fix named;
# what it leads to stays as it was. A link the user may not read is named too.
case_links_of_others() {
    need_root "to plant links as other users"
    need_tool setpriv util-linux
    local as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    local as_other=(setpriv --reuid=65533 --regid=65533 --clear-groups)
    local owned='a symbolic link owned by (nobody \()?uid 65534\)?, not by you or root: refusing to follow it; make the link as yourself, or as root: sudo ln -sfn'
    local root_run=(env -u SUDO_UID "$small")
    chmod 755 "$work"
    printf 'secret' >victim
    chmod 600 victim
    mkdir -m 777 open trusted shared
    mkdir -m 777 open/dir
    "${as_nobody[@]}" ln -s ../victim open/messages
    "${as_nobody[@]}" ln -s .. open/hop
    "${as_nobody[@]}" ln -s dir open/sub
    ln -s ../victim open/root_link
    (cd open && run "${root_run[@]}" && expect_failure "\"messages\" is $owned \.\./victim messages")
    rm open/messages
    ln -s hop/victim open/messages
    (cd open && run "${root_run[@]}" && expect_failure "\"messages\" leads to \"hop\", $owned \.\. hop")
    rm open/messages
    ln -s sub/../root_link open/messages
    (cd open && run "${root_run[@]}" && expect_failure "\"messages\" leads to \"sub\", $owned dir sub")
    "${as_nobody[@]}" ln -s dir open/-d
    ln -sfn ./-d/../root_link open/messages
    (cd open && run "${root_run[@]}" && expect_failure "\"messages\" leads to \"-d\", $owned -- dir -d")
    [[ $(cat victim) == secret ]] || die "root's file was written through another user's link"

    # The fix offered pastes into bash as the link refused: a name with a blank, a quote or a
    # wildcard quoted, one with characters written as escapes (a backslash among them) as bash's
    # $'...', which reads the escapes back, one that begins with a dash after "--"; nothing in it
    # runs, nothing in it is expanded.
    local links=(
        '/tmp/x y' "'/tmp/x y'"
        '/tmp/*' "'/tmp/\\*'"
        $'caf\xc3\xa9 \xe2\x9c\x93' $'\'caf\xc3\xa9 \xe2\x9c\x93\''
        '-x' '-- -x'
        "it's" "'it'\"'\"'s'"
        '$(touch pwned) `touch pwned`' "'\\\$\(touch pwned\) \`touch pwned\`'"
        $'a\x7fb' "\\\$'a\\\\177b'"
        $'csi \xc2\x9b6n, byte \x9b' "\\\$'csi \\\\302\\\\2336n, byte \\\\233'"
        $'host\xe2\x80\xaegpj.exe' "\\\$'host\\\\342\\\\200\\\\256gpj.exe'"
        $'line\xe2\x80\xa8' "\\\$'line\\\\342\\\\200\\\\250'"
        'back\012slash' "\\\$'back\\\\134012slash'"
        $'q\'\e[2J' "\\\$'q'\"'\"\\\$'\\\\033\[2J'"
    )
    local i fix
    mkdir pasted
    for ((i = 0; i < ${#links[@]}; i += 2)); do
        "${as_nobody[@]}" ln -sfn -- "${links[i]}" open/messages
        (cd open && run "${root_run[@]}" && expect_failure "\"messages\" is $owned ${links[i + 1]} messages")
        fix=$(sed 's/.* sudo //' "$err")
        (cd pasted && bash -c "$fix")
        [[ $(readlink pasted/messages) == "${links[i]}" ]] ||
            die "the fix offered, $fix, links to $(readlink pasted/messages | od -c), not to $(od -c <<<"${links[i]}")"
    done
    [[ ! -e pasted/pwned ]] || die "pasting the fix offered ran a command in the link's target"
    rm open/messages

    # The directory's owner's link, followed only where that user ran sudo.
    chown 65534:65534 trusted
    "${as_nobody[@]}" sh -c "printf old >trusted/target && ln -s target trusted/messages"
    local sudo_uid
    for sudo_uid in '' 65533 ' 65534' '65534 ' +65534 -65534 065534 0x fffe 65534x 4294967296 4294967295 18446744073709551616; do
        (cd trusted && run env SUDO_UID="$sudo_uid" "$small" &&
            expect_failure "\"messages\" is $owned target messages") || die "with SUDO_UID '$sudo_uid'"
    done
    (cd trusted && run "${root_run[@]}" && expect_failure "\"messages\" is $owned target messages")
    [[ $(cat trusted/target) == old ]] || die "the directory's owner's link was followed"
    (cd trusted && run env SUDO_UID=65534 "$small" && expect_success)
    expect_complete_file trusted/target

    # An ordinary user's run follows its own links and root's, and no other's, whatever SUDO_UID says.
    cp "$small" ./ssd_small
    chmod 755 ./ssd_small
    "${as_nobody[@]}" sh -c "printf old >shared/target && ln -s target shared/messages"
    (cd shared && run "${as_nobody[@]}" ../ssd_small && expect_success)
    expect_complete_file shared/target
    ln -sfn target shared/messages
    (cd shared && run "${as_nobody[@]}" ../ssd_small && expect_success)
    "${as_other[@]}" ln -sfn target shared/messages
    printf old >shared/target
    (cd shared && run "${as_nobody[@]}" env SUDO_UID=65533 ../ssd_small &&
        expect_failure '"messages" is a symbolic link owned by uid 65533, not by you or root: refusing to follow it; make the link as yourself, or as root: sudo ln -sfn target messages')
    [[ $(cat shared/target) == old ]] || die "an ordinary user's run followed another user's link"

    # The user may not read pid 1's root.
    if ! "${as_nobody[@]}" readlink /proc/1/root >/dev/null 2>&1; then
        ln -sfn /proc/1/root shared/messages
        (cd shared && run "${as_nobody[@]}" ../ssd_small &&
            expect_failure '"messages" leads to "root", a link that cannot be read: Permission denied')
    fi
}

# A link is followed only to something that exists: a link to nothing is refused, and nothing is
# created where it points. A file with other names (hard links) is refused, since the run would
# overwrite it under them all. A link to an existing file is written through.
case_links_and_names() {
    # A name is written as it is, but for each byte of what would end the line, move the cursor,
    # colour, reorder or hide text (C0, DEL, C1 as characters and as stray bytes, format characters,
    # the line and paragraph separators, each range at both ends) or is not UTF-8 (overlong forms,
    # surrogates, code points past U+10FFFF, a bad byte after the second too), written as an octal
    # escape; a backslash too, so that an escape in a name does not read as one. The refusal stays
    # one line.
    local dangling=(
        "$work/absent" "$work/absent"
        nowhere/file nowhere/file
        $'gone\nline\e[2J' 'gone\\012line\\033\[2J'
        $'a\x7fb' 'a\\177b'
        $'csi \xc2\x9b6n, byte \x9b' 'csi \\302\\2336n, byte \\233'
        $'host\xe2\x80\xaegpj.exe' 'host\\342\\200\\256gpj.exe'
        $'line\xe2\x80\xa8para\xe2\x80\xa9' 'line\\342\\200\\250para\\342\\200\\251'
        'back\012slash' 'back\\134012slash'
        $'latin-1 \xe9, cut \xe2\x9c' 'latin-1 \\351, cut \\342\\234'
        $'overlong \xc0\xaf \xe0\x80\xaf, surrogate \xed\xa0\x80, past the last code point \xf5\x80\x80\x80, bad third byte \xe2\x9c\xff' 'overlong \\300\\257 \\340\\200\\257, surrogate \\355\\240\\200, past the last code point \\365\\200\\200\\200, bad third byte \\342\\234\\377'
        $'ends of ranges: us \x1f, apc \xc2\x9f, zwsp \xe2\x80\x8b, rlm \xe2\x80\x8f' 'ends of ranges: us \\037, apc \\302\\237, zwsp \\342\\200\\213, rlm \\342\\200\\217'
        $'caf\xc3\xa9 \xe2\x9c\x93' $'caf\xc3\xa9 \xe2\x9c\x93'
    )
    local i
    for ((i = 0; i < ${#dangling[@]}; i += 2)); do
        rm -f messages
        ln -s "${dangling[i]}" messages
        run "$small"
        expect_failure "\"messages\" is a symbolic link to \"${dangling[i + 1]}\", which does not exist"
        [[ ! -e ${dangling[i]} ]] || die "the run created ${dangling[i]}"
    done

    # Further on, the name that is not there is named, not the first link's target, which is.
    rm messages
    ln -s hop messages
    ln -s nowhere hop
    run "$small"
    expect_failure '"messages" leads to "nowhere", which does not exist'
    ln -sfn via/missing messages
    mkdir there
    ln -s there via
    run "$small"
    expect_failure '"messages" leads to "missing", which does not exist'
    [[ ! -e nowhere && ! -e there/missing ]] || die "a run through links to nothing created a file"
    rm -r hop via there

    rm messages
    printf 'thesis' >thesis.txt
    ln thesis.txt messages
    run "$small"
    expect_failure '"messages" has 1 other name \(hard link\); remove it or its other names first'
    ln thesis.txt draft.txt
    run "$small"
    expect_failure '"messages" has 2 other names \(hard links\); remove it or its other names first'
    [[ $(cat thesis.txt) == thesis ]] || die "a file with other names was changed"
    # With standard error closed, "messages" does not take its number: the refusal is not
    # written into the file it protects.
    (exec 2>&- && "$small" >"$out") || true
    [[ $(cat thesis.txt) == thesis ]] || die "with standard error closed, the refusal went into messages: $(cat thesis.txt)"

    rm messages
    mkdir elsewhere
    printf 'old' >elsewhere/target
    ln -s elsewhere/target messages
    run "$small"
    expect_success
    expect_complete_file elsewhere/target

    # The kernel's limit: a chain of 40 links ("messages" the first) is followed, one of 41 not.
    local i
    rm messages
    ln -s elsewhere/target link40
    for ((i = 40; i > 1; i--)); do ln -s "link$i" "link$((i - 1))"; done
    mv link1 messages
    printf 'old' >elsewhere/target
    run "$small"
    expect_success
    expect_complete_file elsewhere/target
    mv messages link0
    ln -s link0 messages
    printf 'old' >elsewhere/target
    run "$small"
    expect_failure 'cannot open "messages" for writing: Too many levels of symbolic links'
    [[ $(cat elsewhere/target) == old ]] || die "a chain of 41 links was followed"
}

# What "messages" cannot be is refused as what it is, and nothing is written: a socket, a link
# through /proc to what a process has open (standard output, a pipe or a file; standard error),
# a file named as a directory (with a trailing slash, as the kernel refuses it), a device node
# with no driver behind it. A busy character device is not taken for the block device of its
# numbers.
case_not_a_file_to_write() {
    local made expected via_proc='a link of /proc to what a process has open' preload numbers
    printf 'old' >file
    ln -s file link_to_file
    while IFS='|' read -r made expected; do
        rm -f messages
        preload=()
        case $made in
        socket) python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("messages")' ;;
        node) need_root "to make a device node" && mknod messages c 0 0 ;;
        busy_node)
            numbers=$(ls /sys/dev/block | head -n 1)
            [[ -n $numbers ]] || skip "no block device to take the numbers of"
            mknod messages c "${numbers%:*}" "${numbers#*:}"
            preload=(env LD_PRELOAD="$shim" SHIM_OPENAT=EBUSY)
            ;;
        *) ln -s "$made" messages ;;
        esac
        if [[ $made == /dev/stdout ]]; then
            run bash -o pipefail -c '"$0" | cat' "$small"
            expect_failure "$expected"
            run "$small"
            expect_failure "\"messages\" leads to \"1\", $via_proc \(\"$out\"\): refusing to follow it"
        else
            run "${preload[@]}" "$small"
            expect_failure "${expected/via_proc/$via_proc}"
        fi
        [[ $(cat file) == old ]] || die "a run into '$made' changed the file"
    done <<EOF
socket|"messages" is a socket, which cannot be opened for writing
/dev/stdout|"messages" leads to "1", $via_proc \("pipe:\[[0-9]+\]"\): refusing to follow it
/dev/stderr|"messages" leads to "2", $via_proc \("$err"\): refusing to follow it
file/|cannot open "messages" for writing: Not a directory
link_to_file/|cannot open "messages" for writing: Not a directory
file/.|cannot open "messages" for writing: Not a directory
node|cannot open "messages" for writing: No such device or address
busy_node|cannot open "messages" for writing: Device or resource busy
EOF
}

# A lease on "messages" (here a read lease of its owner, who lets go as soon as it is told the
# lease is broken) is waited out, as any open for writing waits, not reported as a failure; the
# kernel would wait 45 s for a holder that did not let go.
case_lease_waited_out() {
    printf 'old' >messages
    python3 - messages lease_taken lease_broken <<'PY_HOLDER' &
import fcntl, os, signal, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
def let_go(signum, frame):
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    open(sys.argv[3], "w").close()
    sys.exit(0)
signal.signal(signal.SIGIO, let_go)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
open(sys.argv[2], "w").close()
time.sleep(30)
PY_HOLDER
    local holder=$! tries
    cleanup_steps+=("kill $holder 2>/dev/null")
    for ((tries = 0; tries < 500; tries++)); do
        [[ -e lease_taken ]] && break
        sleep 0.01
    done
    [[ -e lease_taken ]] || skip "cannot take a lease on a file here"
    SECONDS=0
    run timeout 30 "$small"
    expect_success
    expect_complete_file
    [[ -e lease_broken ]] || die "the run did not break the lease"
    ((SECONDS < 20)) || die "the run waited $SECONDS s, as for a lease held to the kernel's limit"
}

# ext4 takes blocks for the file's records too: the run asks for a margin beyond the file, and
# with that margin it finishes.
case_metadata_margin() {
    need_file_system ext4 mkfs.ext4 e2fsprogs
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
    need_tool ninja ninja-build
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
