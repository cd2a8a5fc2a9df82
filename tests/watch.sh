#!/usr/bin/env bash
# Black-box cases for the watcher. Each runs the watcher of the tests' build, beside its own
# benchmark of 48 writes of 1000000 bytes, in a fresh directory of its own.
# Usage: watch.sh CASE BIN_DIR
set -euo pipefail

case_name=$1
bin_dir=$2
variant=watch
program=simple_ssd_write_fp_watch
watch_dir=$bin_dir/watch_run
watcher=$watch_dir/$program
total=48000000

source "$(dirname "$0")/fixtures.sh"

csv_rows() { # FILE: the rows after the header
    tail -n +2 "$1"
}

# A FIFO as "messages", read at about 10 MB/s: a run that lasts some seconds, on any machine.
slow_reader() {
    mkfifo messages
    (while [[ $(head -c 1000000 | wc -c) -gt 0 ]]; do sleep 0.1; done) <messages &
    reader=$!
    cleanup_steps+=("kill $reader 2>/dev/null")
}

# The watcher in a terminal of its own: tmux, WIDTH columns wide. Its status lands in $work/status.
in_terminal() { # WIDTH COMMAND
    command -v tmux >/dev/null || skip "needs tmux"
    session=watch$$
    cleanup_steps+=("tmux kill-session -t $session 2>/dev/null")
    tmux new-session -d -s "$session" -x "$1" -y 40 -c "$work" \
        "$2; echo \$? >$work/status; sleep 60"
}

screen() {
    tmux capture-pane -p -t "$session"
}

wait_for() { # FILE: until it exists, for at most 30 s
    local tries
    for ((tries = 0; tries < 300; tries++)); do
        [[ -s $1 ]] && return 0
        sleep 0.1
    done
    die "no $1 after 30 s"
}

# The benchmark's one line passes through byte for byte, the same number as alone, with the clock
# scripted; its status and its message pass through where it fails. Not on a terminal, standard
# error has no status line.
case_output_passed_on() {
    local readings='1700000000.000000000 1700000001.500000000'
    mkdir alone watched
    (cd alone && LD_PRELOAD="$work/shim.so" SHIM_REALTIME="$readings" "$watch_dir/simple_ssd_write_fp" >out)
    cd watched
    run env LD_PRELOAD="$work/shim.so" SHIM_REALTIME="$readings" "$watcher"
    cd ..
    [[ $status -eq 0 ]] || die "status $status, expected 0"
    cmp -s alone/out "$out" || die "standard output differs from the benchmark's alone: $(od -c "$out" | head -3)"
    [[ $(cat "$out") == 0.256 ]] || die "standard output is '$(cat "$out")', expected 0.256"
    ! grep -q $'\r' "$err" || die "standard error holds a carriage return off a terminal"
    grep -q "the benchmark's figure: 0.256 Gbit/s" "$err" || die "the summary does not give the figure"

    mkdir failing failing/messages
    cd failing
    run "$watcher"
    [[ $status -eq 1 ]] || die "a failing benchmark's status 1 came back as $status"
    [[ ! -s $out ]] || die "standard output is not empty"
    grep -qx 'simple_ssd_write_fp: cannot open "messages" for writing: Is a directory' "$err" ||
        die "the benchmark's message did not pass through"
}

# tmpfs has no block device: the run and its timeline, the drive's column empty, and the summary
# says why.
case_no_block_device() {
    [[ -d /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs ]] || skip "needs /dev/shm on tmpfs"
    local place
    place=$(mktemp -d /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -rf $place")
    cd "$place"
    run "$watcher" --no-picture
    [[ $status -eq 0 ]] || die "status $status"
    grep -q "the drive's rate cannot be shown" "$err" || die "the summary does not say the drive cannot be seen"
    [[ $(head -1 messages.timeline.csv) == seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes ]] ||
        die "the timeline has no header"
    [[ $(csv_rows messages.timeline.csv | wc -l) -ge 2 ]] || die "the timeline has fewer than two rows"
    csv_rows messages.timeline.csv | awk -F, '$3 != "" {exit 1}' || die "the drive's column is not empty"
    [[ $(csv_rows messages.timeline.csv | tail -1 | cut -d, -f2) -ge $total ]] || die "the last row has not all bytes"
    [[ ! -e messages.timeline.svg ]] || die "--no-picture drew a picture"
}

# A drive that slows down: a loop device over /dev/shm with ext4, written at 10 MB/s by the block
# I/O controller and at 3 MB/s once it has taken half the run. The summary names the fall near
# there with both rates within a quarter, and the timeline agrees with the device's counters.
case_drive_slows_down() {
    need_file_system ext4 mkfs.ext4
    local throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    [[ -w $throttle ]] || skip "needs cgroup v1's blkio throttle in the root ($throttle)"
    local image
    image=$(mktemp /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -f $image")
    truncate -s 96M "$image"
    attach_loop "$image"
    mkfs.ext4 -q -O ^has_journal -E nodiscard,lazy_itable_init=0 "$loop"
    mount_at fs "$loop"
    local device
    device=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
    sectors() { awk '{print $7}' "/sys/block/${loop#/dev/}/stat"; }
    echo "$device 10000000" >"$throttle"
    cleanup_steps+=("echo '$device 0' >$throttle")
    local start_sectors
    sync -f fs
    start_sectors=$(sectors)
    cd fs
    "$watcher" >"$out" 2>"$err" &
    local watched=$! tries
    for ((tries = 0; tries < 600; tries++)); do
        (($(sectors) - start_sectors >= total / 2 / 512)) && break
        sleep 0.02
    done
    echo "$device 3000000" >"$throttle"
    wait "$watched" || die "the watched run failed"
    local end_sectors
    end_sectors=$(sectors)

    local line at before after
    line=$(grep -E 'the drive fell from' "$err") || die "the summary names no slowdown"
    [[ $line =~ after\ ([0-9.]+)\ MB\ the\ drive\ fell\ from\ ([0-9.]+)\ to\ ([0-9.]+)\ Gbit/s ]] ||
        die "the slowdown line is '$line'"
    at=${BASH_REMATCH[1]} before=${BASH_REMATCH[2]} after=${BASH_REMATCH[3]}
    awk -v at="$at" -v b="$before" -v a="$after" 'BEGIN {
        exit !(at >= 18 && at <= 30 && b >= 0.06 && b <= 0.1 && a >= 0.018 && a <= 0.03) }' ||
        die "the slowdown is after $at MB from $before to $after Gbit/s; expected near 24 MB, 0.08 and 0.024"

    csv_rows messages.timeline.csv | awk -F, 'NR > 1 && $3 < last {exit 1} {last = $3}' ||
        die "the drive's bytes go down in the timeline"
    local last_drive device_bytes=$(((end_sectors - start_sectors) * 512))
    last_drive=$(csv_rows messages.timeline.csv | tail -1 | cut -d, -f3)
    ((last_drive >= total && last_drive <= device_bytes)) ||
        die "the timeline's last drive figure $last_drive is not between $total and the device's $device_bytes"
    ((device_bytes - last_drive <= 1 << 20)) ||
        die "the device wrote $device_bytes bytes, the timeline says $last_drive"
}

# On a terminal the status line is drawn, fits a narrow terminal, and is gone at the end.
case_status_line_on_terminal() {
    slow_reader
    in_terminal 40 "$watcher --no-picture"
    local tries seen=
    for ((tries = 0; tries < 200; tries++)); do
        if screen | grep -q '%'; then
            seen=$(screen | grep '%')
            break
        fi
        sleep 0.05
    done
    [[ -n $seen ]] || die "no status line appeared"
    [[ $seen =~ ^\[[#-]+\]\ +[0-9]+% ]] || die "the status line is '$seen'"
    ((${#seen} < 40)) || die "the status line is ${#seen} columns wide in a 40-column terminal: '$seen'"
    wait_for status
    [[ $(cat status) == 0 ]] || die "status $(cat status)"
    ! screen | grep -q '%' || die "the status line is still there at the end: $(screen)"
    screen | grep -q '^simple_ssd_write_fp_watch: wrote 48.0 MB' || die "no summary on the screen: $(screen)"
}

# Ctrl-C reaches both: the watcher writes the timeline of what ran and ends with 130. A SIGTERM
# to the watcher alone is passed on, and ends the same way with 143.
case_interrupted() {
    slow_reader
    in_terminal 100 "$watcher --no-picture"
    sleep 1
    tmux send-keys -t "$session" C-c
    wait_for status
    [[ $(cat status) == 130 ]] || die "Ctrl-C gave status $(cat status), expected 130"
    local rows handed
    rows=$(csv_rows messages.timeline.csv | wc -l)
    ((rows >= 5)) || die "the timeline has $rows rows after a second"
    handed=$(csv_rows messages.timeline.csv | tail -1 | cut -d, -f2)
    ((handed > 0 && handed < total)) || die "the last row has $handed bytes handed, not part of the run"

    rm -f messages.timeline.csv messages
    slow_reader
    "$watcher" --no-picture >"$out" 2>"$err" &
    local watched=$!
    sleep 1
    kill -TERM "$watched"
    status=0
    wait "$watched" || status=$?
    [[ $status -eq 143 ]] || die "SIGTERM gave status $status, expected 143"
    [[ -s messages.timeline.csv ]] || die "no timeline after SIGTERM"
}

# Bad options are refused before anything starts; --help and --version print and start nothing.
case_options() {
    local arguments
    while read -r arguments; do
        run "$watcher" $arguments
        [[ $status -eq 2 ]] || die "'$arguments' gave status $status, expected 2"
        [[ $(wc -l <"$err") -eq 1 ]] && grep -q '^simple_ssd_write_fp_watch: usage: ' "$err" ||
            die "'$arguments' did not give one usage line"
        [[ ! -e messages && ! -e messages.timeline.csv ]] || die "'$arguments' started a run"
    done <<'EOF'
--bogus
--interval
--interval 0.001
--interval 11
--interval abc
--interval 1e
--timeline
messages
EOF
    run "$watcher" --help
    [[ $status -eq 0 ]] && grep -q -- '--timed-sync' "$out" || die "--help did not print the usage"
    run "$watcher" --version
    [[ $status -eq 0 ]] && grep -qE '^simple_ssd_write_fp_watch [0-9]+\.[0-9]+$' "$out" || die "--version printed '$(cat "$out")'"
    [[ ! -e messages && ! -e messages.timeline.csv ]] || die "--help or --version started a run"
}

# The benchmark missing beside the watcher, or not executable: one line, 127 or 126.
case_benchmark_missing() {
    mkdir alone
    cp "$watcher" alone/
    run "alone/$program"
    [[ $status -eq 127 && $(wc -l <"$err") -eq 1 ]] || die "a missing benchmark gave status $status"
    printf '#!/bin/sh\n' >alone/simple_ssd_write_fp
    run "alone/$program"
    [[ $status -eq 126 && $(wc -l <"$err") -eq 1 ]] || die "a benchmark that cannot run gave status $status"
    [[ ! -e messages ]] || die "messages was created"
}

# The picture: an SVG beside the timeline, drawn with gnuplot, and again from the saved timeline.
# A timeline or picture that cannot be written: one line, status 1, after the benchmark's line.
case_timeline_and_picture() {
    command -v gnuplot >/dev/null || skip "needs gnuplot"
    run "$watcher" --timeline run.csv
    [[ $status -eq 0 ]] || die "status $status"
    [[ -s run.csv && -s run.svg ]] || die "no run.csv and run.svg"
    grep -q '<svg' run.svg || die "run.svg is not SVG"
    grep -qE 'simple_ssd_write_fp: [0-9.e+-]+ Gbit/s, 48.0 MB' run.svg || die "the picture's title lacks the figure and size"
    if command -v xmllint >/dev/null; then xmllint --noout run.svg || die "run.svg is not well-formed"; fi
    rm run.svg
    run "$watcher" --from run.csv
    [[ $status -eq 0 && -s run.svg ]] || die "--from did not draw run.svg"
    [[ ! -s $out ]] || die "--from printed on standard output"

    printf 'not,a,timeline\n' >bad.csv
    run "$watcher" --from bad.csv
    [[ $status -eq 1 && $(wc -l <"$err") -eq 1 && ! -e bad.svg ]] || die "--from a bad file gave status $status"

    run "$watcher" --timeline no/such/dir/run.csv
    [[ $status -eq 1 ]] || die "an unwritable timeline gave status $status"
    [[ $(cat "$out") =~ ^[0-9.e+-]+$ ]] || die "the benchmark's line did not come first"
    grep -qx 'simple_ssd_write_fp_watch: cannot write the timeline "no/such/dir/run.csv": No such file or directory' "$err" ||
        die "no line for the unwritable timeline"
}

# Without gnuplot the summary says so and how to draw it later; the run itself succeeded.
case_gnuplot_missing() {
    run env PATH=/nonexistent "$watcher"
    [[ $status -eq 0 ]] || die "status $status"
    [[ -s messages.timeline.csv && ! -e messages.timeline.svg ]] || die "expected a timeline and no picture"
    grep -q 'no picture: gnuplot is not installed; install gnuplot-nox, then draw it with: simple_ssd_write_fp_watch --from messages.timeline.csv' "$err" ||
        die "the summary does not say how to draw it later"
}

"case_$case_name"
