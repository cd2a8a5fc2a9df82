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

tests_dir=$(cd "$(dirname "$0")" && pwd)
source "$tests_dir/fixtures.sh"

# A copy of the watcher beside the 16 MB build, in watcher_dir: runs of a second or two.
small_watcher() {
    mkdir watcher_dir
    cp "$watcher" watcher_dir/
    cp "$bin_dir/ssd_medium" watcher_dir/simple_ssd_write_fp
}

csv_rows() { # FILE: the rows after the header
    tail -n +2 "$1"
}

# The benchmark the watcher PID runs, once it has stopped itself before its writes (the shim's
# SHIM_REALTIME=stop): its PID.
stopped_benchmark_of() { # PID
    local tries benchmark=
    for ((tries = 0; tries < 200; tries++)); do
        benchmark=$(pgrep -P "$1" simple_ssd || true)
        [[ -n $benchmark && $(sed 's/.*) //' "/proc/$benchmark/stat" 2>/dev/null | cut -d' ' -f1) == T ]] && break
        sleep 0.05
    done
    [[ -n $benchmark ]] || die "the benchmark did not stop before its writes"
    echo "$benchmark"
}

# A FIFO as "messages", read at about 10 MB/s: a run that lasts some seconds, on any machine.
slow_reader() {
    mkfifo messages
    (while [[ $(head -c 1000000 | wc -c) -gt 0 ]]; do sleep 0.1; done) <messages &
    reader=$!
    wait_for_fifo_reader "$reader" messages
    cleanup_steps+=("kill $reader 2>/dev/null")
}

# The watcher in a terminal of its own: tmux, WIDTH columns wide. Its status lands in $work/status.
# The command is quoted for tmux's shell, so that paths with spaces stay whole.
in_terminal() { # WIDTH COMMAND...
    need_tool tmux tmux
    session=watch$$
    cleanup_steps+=("stop_terminal")
    tmux new-session -d -s "$session" -x "$1" -y 40 -c "$work" \
        "$(printf '%q ' "${@:2}"); echo \$? >$(printf '%q' "$work/status"); sleep 60"
}

descendants() { # PID: it and every process below it
    local child
    echo "$1"
    for child in $(pgrep -P "$1"); do descendants "$child"; done
}

# Ends the terminal and waits until what ran in it has gone, so that no watcher writes its
# timeline into the directory while the cleanup removes it.
stop_terminal() {
    local pane pids pid tries
    pane=$(tmux display-message -p -t "$session" '#{pane_pid}' 2>/dev/null) || return 0
    pids=$(descendants "$pane")
    tmux kill-session -t "$session" 2>/dev/null
    for ((tries = 0; tries < 100; tries++)); do
        local running=
        for pid in $pids; do
            [[ $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) == @(Z|) ]] || running=$pid
        done
        [[ -n $running ]] || return 0
        sleep 0.1
    done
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
    cd ..

    # The benchmark's standard error reaches the terminal a line at a time in the benchmark's own
    # escapes: a refusal it escaped passes as it is, not escaped twice; raw controls, format
    # characters and bytes that are not UTF-8 from a benchmark that wrote them are escaped, in a
    # line longer than the relay's bound too, without a character cut in two. Standard output
    # passes byte for byte.
    mkdir dangling
    ln -s $'a\x7fb\xe2\x80\xae' dangling/messages
    (cd dangling && run "$watcher")
    [[ $status -eq 1 ]] || die "a refused dangling link gave status $status"
    grep -qxF 'simple_ssd_write_fp: "messages" is a symbolic link to "a\177b\342\200\256", which does not exist' "$err" ||
        die "the benchmark's escaped refusal did not pass through as it is: $(cat "$err")"
    mkdir raw
    cp "$watcher" raw/
    local long_line
    long_line=$(printf 'x%.0s' {1..4095})$'\xe2\x9c\x93'$(printf 'y%.0s' {1..4094})$'\e\xc2\x9b\x9b\xff'
    printf '%s\n' $'to "a\\177b \xc2\x9b \xe2\x80\xae \e[2J"\r' "$long_line" >raw_err
    printf '7.54\n\e[2J\xc2\x9b\xff' >raw_out
    {
        printf '#!/bin/sh\n'
        printf 'if [ "$1" = --version ]; then %q --version; exit; fi\n' "$watch_dir/simple_ssd_write_fp"
        printf 'cat %q; cat %q >&2; exit 1\n' "$work/raw_out" "$work/raw_err"
    } >raw/simple_ssd_write_fp
    chmod +x raw/simple_ssd_write_fp
    (cd raw && run ./simple_ssd_write_fp_watch --no-picture)
    [[ $status -eq 1 ]] || die "the raw benchmark's status 1 came back as $status"
    cmp -s raw_out "$out" || die "standard output was not passed on byte for byte: $(od -c "$out")"
    grep -qxF 'to "a\177b \302\233 \342\200\256 \033[2J"\015' "$err" ||
        die "a raw line did not reach standard error escaped: $(od -c "$err" | head)"
    grep -qxF "${long_line%$'\e'*}"'\033\302\233\233\377' "$err" ||
        die "a line longer than the relay's bound did not reach standard error whole and escaped"
    ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]\|\xc2\x9b\|\xe2\x80\xae\|\xff' "$err" ||
        die "a control or a byte that is not UTF-8 reached standard error: $(od -c "$err" | head)"

    # A benchmark that fails after its writes (a sync error): said so, its line not counted as
    # written, and no claim that the drive had it all.
    mkdir failing_sync
    cd failing_sync
    run env LD_PRELOAD="$work/shim.so" SHIM_FDATASYNC=EIO "$watcher" --no-picture
    [[ $status -eq 1 ]] || die "a benchmark whose sync failed gave status $status"
    grep -qx 'simple_ssd_write_fp: syncing "messages" to the device failed: Input/output error' "$err" ||
        die "the benchmark's message did not pass through"
    grep -qx 'simple_ssd_write_fp_watch: the benchmark failed after 48.0 MB of 48.0 MB: its line above says why' "$err" ||
        die "the summary does not say the benchmark failed: $(cat "$err")"
    ! grep -q 'had it all' "$err" || die "a failed run claims the drive had it all"
    [[ $(csv_rows messages.timeline.csv | tail -1 | cut -d, -f6) -gt 0 ]] || die "the timeline does not count the benchmark's line"
    cd ..

    # Standard output a pipe whose reader has gone: refused before the benchmark starts, as the
    # benchmark itself would; a reader that leaves during the run: status 1, and a timeline.
    mkdir readerless
    cd readerless
    mkfifo pipe
    run bash -c 'exec "$0" 3<>pipe >pipe 3>&-' "$watcher"
    [[ $status -eq 1 && ! -e messages ]] || die "a readerless standard output gave status $status"
    grep -qx 'simple_ssd_write_fp_watch: standard output is a pipe with no reader; the result would be lost' "$err" ||
        die "no line for the readerless standard output"
    cd ..
    mkdir reader_leaves
    cd reader_leaves
    slow_reader
    mkfifo pipe
    sleep 1 <pipe &
    out=$PWD/pipe run "$watcher" --no-picture
    [[ $status -eq 1 ]] || die "a reader that left during the run gave status $status"
    grep -qx 'simple_ssd_write_fp_watch: cannot write the result to standard output: Broken pipe' "$err" ||
        die "no line for the reader that left"
    [[ -s messages.timeline.csv ]] || die "no timeline after the reader left"
}

# The watcher's own streams into "messages" are refused before the benchmark starts, as the
# benchmark refuses its own: appended to, the old data stays as it was; with standard error
# there, nothing is said into it. A refusal that came after the old file was emptied is a
# failed run, said so, not "nothing was written".
case_streams_into_messages() {
    printf 'old data' >messages
    set +e
    "$watcher" --no-picture >>messages 2>"$err"
    status=$?
    set -e
    [[ $status -eq 1 ]] || die "standard output into messages gave status $status"
    [[ $(cat messages) == 'old data' ]] || die "messages was changed: $(od -c messages | head -3)"
    grep -qx 'simple_ssd_write_fp_watch: standard output is "messages" itself; the result line would overwrite the data' "$err" ||
        die "no refusal for standard output into messages: $(cat "$err")"
    [[ ! -e messages.timeline.csv ]] || die "the benchmark ran"

    set +e
    "$watcher" --no-picture >"$out" 2>>messages
    status=$?
    set -e
    [[ $status -eq 1 && $(cat messages) == 'old data' ]] || die "standard error into messages gave status $status, messages: $(cat messages)"

    set +e
    "$watcher" --no-picture >messages 2>"$err"
    status=$?
    set -e
    [[ $status -eq 1 && ! -s messages ]] || die "standard output emptied into messages gave status $status"
    grep -q 'the shell has already emptied the old "messages"' "$err" || die "the refusal suggests the old data survived: $(cat "$err")"

    local needed=$((total + total / 255 + (1 << 20)))
    printf 'old data' >messages
    [[ $(stat -c %b messages) -gt 0 ]] || skip "an 8-byte file takes no blocks here"
    run env LD_PRELOAD="$work/shim.so" SHIM_STATVFS="$((needed - 1)) 1" "$watcher" --no-picture
    [[ $status -eq 1 && ! -s messages ]] || die "a refusal after the truncation gave status $status"
    grep -qx 'simple_ssd_write_fp_watch: the benchmark refused after emptying the old "messages" (8 B): its line above says why' <(unwrapped "$err") ||
        die "the summary does not say the old file was emptied: $(cat "$err")"
    ! grep -q 'nothing was written' "$err" || die "the summary says nothing was written"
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
    [[ $(head -1 messages.timeline.csv) == seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius,drive_writes,drive_write_ms,drive_busy_ms,drive_in_flight,drive_flushes,drive_flush_ms,bdi_dirty_bytes,bdi_writeback_bytes,bdi_written_bytes,drive_read_bytes,drive_read_ms,drive_discard_bytes,drive_discard_ms,drive_reads_in_flight,drive_writes_in_flight,program_on_cpu_ns,program_waiting_ns,program_quota_ns,program_samples,program_running,program_waits ]] ||
        die "the timeline has no header"
    [[ $(csv_rows messages.timeline.csv | wc -l) -ge 2 ]] || die "the timeline has fewer than two rows"
    csv_rows messages.timeline.csv | awk -F, '$3 != "" {exit 1}' || die "the drive's column is not empty"
    [[ $(csv_rows messages.timeline.csv | tail -1 | cut -d, -f2) -ge $total ]] || die "the last row has not all bytes"
    [[ ! -e messages.timeline.svg ]] || die "--no-picture drew a picture"
}

# On overlayfs the drive under it is not watched, and the summary names overlayfs as the reason.
case_on_overlayfs() {
    need_root "an overlay mount"
    grep -qw overlay /proc/filesystems || { modprobe overlay 2>/dev/null && grep -qw overlay /proc/filesystems; } ||
        skip "the kernel has no overlay file system"
    mkdir lower upper scratch
    mount_at merged -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/scratch"
    cd merged
    run "$watcher" --no-picture
    [[ $status -eq 0 ]] || die "status $status"
    grep -qx "  the drive's rate cannot be shown: on overlayfs, the drive under it is not watched" "$err" ||
        die "the summary does not name overlayfs: $(cat "$err")"
    cd ..
}

# A drive that slows down: a loop device over /dev/shm with ext4, written at 10 MB/s by the block
# I/O controller and at 3 MB/s once it has taken half the run. The summary names the fall near
# there with both rates within a quarter, and the timeline agrees with the device's counters.
case_drive_slows_down() {
    throttled_drive 96M 10000000
    local start_sectors
    start_sectors=$(drive_sectors)
    cd fs
    "$watcher" >"$out" 2>"$err" &
    local watched=$!
    wait_for_drive "$start_sectors" $((total / 2))
    throttle 3000000
    wait "$watched" || die "the watched run failed"
    cp "$err" "$work/live_err"
    local end_sectors
    end_sectors=$(drive_sectors)

    local line at before after
    line=$(grep -E 'the drive fell from' "$err") || die "the summary names no slowdown"
    [[ $line =~ at\ ([0-9.]+)\ MB,\ [0-9.]+\ s\ in,\ the\ drive\ fell\ from\ ([0-9.]+)\ to\ ([0-9.]+)\ Gbit/s\ \([0-9.]+\ to\ [0-9.]+\ MB/s\) ]] ||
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

    # What was measured, in the summary and the JSON, and every documented field a script reads.
    grep -qxE "  measured: $loop, 100\.7 MB; ext4 on $(cd "$work/fs" && pwd)" "$err" || die "the summary does not name the drive: $(cat "$err")"
    grep -qE "^  on $(hostname), Linux $(uname -r), [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}; 48 × 1000000 bytes, sync not timed$" "$err" ||
        die "the summary does not name the machine and the build: $(cat "$err")"
    need_tool jq jq
    local json=messages.timeline.json field
    for field in version date host kernel device device_size_bytes file_system mount_point build_payload_bytes \
        build_writes build_total_bytes build_timed_sync program figure_text figure_bits_per_second exit_status \
        interrupted failed planned_bytes written_bytes seconds sync_seconds drive_seen drive_bytes drive_wrote_more \
        drive_judged drive_span_seconds drive_span_bytes median_second_bits_per_second \
        p5_second_bits_per_second p95_second_bits_per_second slowest_second_bits_per_second \
        fastest_second_bits_per_second stalls fall_at_bytes fall_at_seconds fall_from_bits_per_second \
        fall_to_bits_per_second limited_by limited_by_evidence largest_backlog_bytes drive_span_bits_per_second \
        figure_drive_share figure_drive_share_at_most drive_idle_seen files; do
        jq -e --arg f "$field" 'has($f)' "$json" >/dev/null || die "the JSON lacks $field: $(cat "$json")"
    done
    # The sanitizers' runtime writes a few bytes of its own beside the benchmark's.
    jq -e --arg device "$loop" '.device == $device and .file_system == "ext4"
        and .written_bytes >= 48000000 and .written_bytes <= 48000000 + 4096
        and .build_total_bytes == 48000000 and .exit_status == 0 and .interrupted == false and .drive_judged
        and (.fall_at_bytes > 18e6 and .fall_at_bytes < 30e6)
        and (.drive_span_bits_per_second > 2e7 and .drive_span_bits_per_second < 1e8)
        and ((.figure_text | tonumber) * 1e9 | round) == .figure_bits_per_second
        and .files[0] == "messages.timeline.csv" and .files[-1] == "messages.timeline.json"' "$json" >/dev/null ||
        die "the JSON's figures are not the run's: $(cat "$json")"

    # The picture's levels are the summary's, and its labels keep clear of each other.
    if command -v gnuplot >/dev/null; then
        python3 "$tests_dir/svg_labels.py" messages.timeline.svg "writes end" "fell at $at MB" "$before Gbit/s before" \
            "$after Gbit/s after" || die "the picture's labels are not the summary's, or touch"
    fi

    # One report, live and saved: --from of the timeline, with its JSON beside it, says what the
    # run said, what was measured and where included. Only the files written are the run's alone,
    # and the module that would give a sensor, which the JSON does not keep.
    figures_said() { # FILE: the summary's lines of the run's figures
        grep -E '^(simple_ssd_write_fp_watch: |  )' "$1" |
            grep -vE '^  (the drive reports no temperature|the (timeline|picture|JSON): )'
    }
    run "$watcher" --from messages.timeline.csv --no-picture
    diff <(figures_said "$work/live_err") <(figures_said "$err") >"$work/differences" ||
        die "--from says other than the run: $(cat "$work/differences")"

    # The throttle is not in the timeline: --from takes it from the JSON, and judges by it.
    jq '.throttle_bytes_per_second = 200000000 | .throttle_where = "io.max of /test" | .throttle_device = "7:0"' \
        "$json" >throttled.json && mv throttled.json "$json"
    run "$watcher" --from messages.timeline.csv --no-picture
    grep -qxF "  a throttle holds writes to the device to 200.0 MB/s (io.max of /test, 7:0)" "$err" ||
        die "--from did not read the throttle back from the JSON: $(cat "$err")"
}

# On a terminal the status line is drawn, fits a narrow terminal, and is gone at the end.
case_status_line_on_terminal() {
    slow_reader
    in_terminal 40 "$watcher" --no-picture
    local tries seen=
    for ((tries = 0; tries < 200; tries++)); do
        if screen | grep -qE '^\[[#-]+\] '; then
            seen=$(screen | grep -E '^\[[#-]+\] ')
            break
        fi
        sleep 0.05
    done
    [[ -n $seen ]] || die "no status line appeared"
    [[ $seen =~ ^\[[#-]+\]\ +[0-9]+% ]] || die "the status line is '$seen'"
    ((${#seen} < 40)) || die "the status line is ${#seen} columns wide in a 40-column terminal: '$seen'"
    wait_for status
    [[ $(cat status) == 0 ]] || die "status $(cat status)"
    ! screen | grep -qE '^\[[#-]+\] ' || die "the status line is still there at the end: $(screen)"
    # The summary's lines, wrapped at 40 columns, may have scrolled its first off the screen.
    tmux capture-pane -p -S - -t "$session" | grep -q '^simple_ssd_write_fp_watch: wrote 48.0 MB' ||
        die "no summary on the screen: $(screen)"

    # At 100 and at 60 columns the line holds still while the writes go on: the bar keeps its
    # width and the line its length. Narrowed while it runs, the terminal keeps no stale piece.
    local width lines
    for width in 100 60; do
        stop_terminal
        rm -f status messages messages.timeline.csv
        slow_reader
        in_terminal "$width" "$watcher" --no-picture
        lines=()
        for ((tries = 0; tries < 300 && ${#lines[@]} < 15; tries++)); do
            seen=$(screen | grep -E '^\[[#-]+\] ' || true)
            [[ -n $seen && $seen != *"drive still"* ]] && lines+=("$seen")
            sleep 0.1
        done
        ((${#lines[@]} >= 10)) || die "too few status lines at $width columns: ${#lines[@]}"
        local bars lengths
        bars=$(for seen in "${lines[@]}"; do seen=${seen%%]*}; echo "${#seen}"; done | sort -u | wc -l)
        lengths=$(for seen in "${lines[@]}"; do echo "${#seen}"; done | sort -u | wc -l)
        ((bars == 1 && lengths == 1)) || die "the status line moves at $width columns: $(printf '\n%s' "${lines[@]}")"
    done
    tmux resize-window -t "$session" -x 35
    sleep 0.5
    [[ $(screen | grep -c .) -eq 1 ]] || die "a stale piece of the status line stayed after the terminal narrowed: $(screen)"
    wait_for status

    stop_terminal

    # The summary is wrapped to a terminal narrower than 100 columns, its last column left free;
    # only a line that names a path stays whole.
    local wide
    for width in 72 80; do
        rm -f status messages messages.timeline.csv
        in_terminal "$width" "$watcher" --no-picture
        wait_for status
        wide=$(tmux capture-pane -p -S - -t "$session" | grep -vE '^  (measured|the timeline|the JSON): ' |
            awk -v most=$((width - 1)) 'length($0) > most')
        [[ -z $wide ]] || die "summary lines wider than $((width - 1)) columns in a $width-column terminal: $wide"
        tmux capture-pane -p -S - -t "$session" | grep -q '^    ' || die "the summary was not wrapped at $width columns: $(screen)"
        stop_terminal
    done

    # About ten redraws a second, however fast the samples come.
    need_tool script util-linux
    rm -f messages messages.timeline.csv
    slow_reader
    script -qefc "$(printf '%q ' "$watcher" --no-picture --interval 0.01)" typescript >/dev/null
    local draws seconds
    draws=$(grep -o $'\e\\[K' typescript | wc -l)
    seconds=$(grep -oE 'wrote 48.0 MB in [0-9.]+ s' typescript | grep -oE '[0-9.]+ s' | cut -d' ' -f1)
    awk -v d="$draws" -v s="$seconds" 'BEGIN { exit !(s > 1 && d / s >= 7 && d / s <= 12) }' ||
        die "$draws redraws in $seconds s"
}

# Ctrl-C reaches both: the watcher writes the timeline of what ran and ends with 130. A SIGTERM
# to the watcher alone is passed on, and ends the same way with 143.
case_interrupted() {
    slow_reader
    in_terminal 100 "$watcher"
    sleep 1
    tmux send-keys -t "$session" C-c
    wait_for status
    [[ $(cat status) == 130 ]] || die "Ctrl-C gave status $(cat status), expected 130"
    local rows handed
    rows=$(csv_rows messages.timeline.csv | wc -l)
    ((rows >= 5)) || die "the timeline has $rows rows after a second"
    handed=$(csv_rows messages.timeline.csv | tail -1 | cut -d, -f2)
    ((handed > 0 && handed < total)) || die "the last row has $handed bytes handed, not part of the run"
    # The summary and the picture say it was stopped, and nothing claims the drive had it all.
    screen | grep -qE '^simple_ssd_write_fp_watch: interrupted by SIGINT after [0-9.]+ MB of 48.0 MB, in [0-9.]+ s$' ||
        die "the summary does not open with the interruption: $(screen)"
    ! screen | grep -qE 'had it all|^\[[#-]+\] ' || die "the screen claims the sync or keeps the status line: $(screen)"
    if command -v gnuplot >/dev/null; then
        grep -qE 'simple_ssd_write_fp: interrupted by SIGINT after [0-9.]+ MB of 48.0 MB' messages.timeline.svg ||
            die "the picture's title does not say the run was interrupted"
    fi
    if command -v jq >/dev/null; then
        jq -e '.interrupted == true and .signal == "SIGINT" and .exit_status == 130 and (has("sync_seconds") | not)' \
            messages.timeline.json >/dev/null || die "the JSON does not say the run was interrupted: $(cat messages.timeline.json)"
    fi
    # So does the summary of its saved timeline, which holds no line from the benchmark.
    run "$watcher" --from messages.timeline.csv --no-picture
    grep -q 'with no line from the benchmark: the run was stopped before it finished' <(unwrapped "$err") ||
        die "--from an interrupted timeline said: $(cat "$err")"
    ! grep -q 'had it all' "$err" || die "--from an interrupted timeline claims the sync"

    pictures_are_xml
    # A signal sent to the watcher alone, each of those sent to stop a program.
    local signal watched
    for signal in TERM USR1 USR2 ALRM; do
        rm -f messages.timeline.* messages
        slow_reader
        "$watcher" --no-picture >"$out" 2>"$err" &
        watched=$!
        sleep 1
        kill "-$signal" "$watched"
        status=0
        wait "$watched" || status=$?
        [[ $status -eq $((128 + $(kill -l "$signal"))) ]] || die "SIG$signal gave status $status"
        [[ -s messages.timeline.csv ]] || die "no timeline after SIG$signal"
        grep -q "^simple_ssd_write_fp_watch: interrupted by SIG$signal after" "$err" || die "the summary does not name SIG$signal"
    done
}

# A stop from the first instant, injected by strace into a fork (glibc's fork is clone) or into
# the child before it has reset its handlers. The watcher's first fork starts --version, its
# second the benchmark. SIGTERM is ignored where strace starts the watcher, so that the child's
# case does not end the watcher at its own first rt_sigaction (the watcher's handler replaces it).
# strace injects only into the syscalls it traces; LeakSanitizer cannot work under it.
case_stopped_as_it_starts() {
    need_tool strace strace
    local where injected expected
    while IFS='|' read -r where injected expected; do
        mkdir "$where"
        cd "$where"
        run env --ignore-signal=TERM ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
            strace -f -qq -o "$work/$where.strace" -e trace="${injected%%:*}" \
            -e inject="$injected" "$watcher" --no-picture
        case $expected in
        stopped)
            [[ $status -eq 143 && ! -e messages && ! -e messages.timeline.csv ]] ||
                die "$where: status $status, files: $(ls -A)"
            ;;
        interrupted)
            [[ $status -eq 143 ]] || die "$where: status $status, expected 143"
            grep -qE '^simple_ssd_write_fp_watch: interrupted by SIGTERM after [0-9.]+ [kMG]?B of 48.0 MB' "$err" ||
                die "$where: the stop was not passed on to the benchmark"
            [[ -s messages.timeline.csv && $(stat -c %s messages 2>/dev/null || echo 0) -lt $total ]] ||
                die "$where: the benchmark ran on, or no timeline: $(ls -l)"
            ;;
        version_ended)
            [[ $status -eq 1 && ! -e messages ]] || die "$where: status $status, the benchmark ran: $(ls -A)"
            grep -qx "simple_ssd_write_fp_watch: cannot learn the run's size from .* --version: it was ended by SIGTERM" "$err" ||
                die "$where: the ended --version is not named"
            ;;
        esac
        cd "$work"
    done <<'ROWS'
version_fork|clone:signal=SIGTERM:when=1|stopped
benchmark_fork|clone:signal=SIGTERM:when=2|interrupted
child_before_reset|rt_sigaction:signal=SIGTERM:when=1|version_ended
ROWS
}

# A signal outside the benchmark's run ends the watcher too: while gnuplot draws after a good run
# (the benchmark's line out, the timeline kept, the rest named as not written) and while --from
# draws, with status 128+N, gnuplot ended and no temporary left. A closed standard input does not
# become the picture.
case_stopped_outside_the_run() {
    need_tool gnuplot gnuplot-nox
    need_tool xmllint libxml2-utils
    mkdir hanging
    printf '#!/bin/sh\necho $$ >%q\nexec sleep 60\n' "$work/gnuplot_started" >hanging/gnuplot
    chmod +x hanging/gnuplot
    drawing() { # the watcher's PID: waits until its gnuplot has started, then sends SIGNAL
        local tries
        for ((tries = 0; tries < 300; tries++)); do
            [[ -s $work/gnuplot_started ]] && break
            sleep 0.1
        done
        [[ -s $work/gnuplot_started ]] || die "gnuplot was not started"
        mv "$work/gnuplot_started" "$work/gnuplot_pid"
        cleanup_steps+=("kill $(cat "$work/gnuplot_pid") 2>/dev/null")
        kill "-$2" "$1"
    }
    ended_within() { # PID SECONDS: waits for the watcher; its status in $status
        local tries
        for ((tries = 0; tries < $2 * 10; tries++)); do
            kill -0 "$1" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$1" 2>/dev/null && die "the watcher still runs $2 s after the signal"
        status=0
        wait "$1" || status=$?
    }

    PATH="$work/hanging:$PATH" "$watcher" >"$out" 2>"$err" &
    local watched=$!
    drawing "$watched" INT
    ended_within "$watched" 5
    [[ $status -eq 130 ]] || die "SIGINT while drawing after a good run gave status $status, expected 130"
    [[ -s $out ]] || die "the benchmark's line is not on standard output"
    [[ -s messages.timeline.csv && ! -e messages.timeline.svg && ! -e messages.timeline.json ]] ||
        die "the files after the signal: $(ls -A)"
    grep -qx '  stopped by SIGINT before writing the picture and the JSON' "$err" ||
        die "the summary does not say what was not written: $(cat "$err")"
    ! kill -0 "$(cat "$work/gnuplot_pid")" 2>/dev/null || die "gnuplot was left running"
    [[ -z $(find . -name '.*.svg.*') ]] || die "a temporary was left: $(ls -A)"

    PATH="$work/hanging:$PATH" "$watcher" --from messages.timeline.csv >"$out" 2>"$err" &
    watched=$!
    drawing "$watched" TERM
    ended_within "$watched" 5
    [[ $status -eq 143 ]] || die "SIGTERM during --from gave status $status, expected 143"
    [[ ! -e messages.timeline.svg && -z $(find . -name '.*.svg.*') ]] || die "--from left a picture or a temporary: $(ls -A)"

    # A gnuplot that fails leaves no picture and no temporary either.
    mkdir failing
    printf '#!/bin/sh\necho "no such terminal" >&2\nexit 1\n' >failing/gnuplot
    chmod +x failing/gnuplot
    run env PATH="$work/failing:$PATH" "$watcher" --from messages.timeline.csv
    [[ $status -eq 1 ]] || die "a failing gnuplot gave status $status"
    grep -q 'gnuplot could not draw the picture; it said: no such terminal' "$err" || die "the failure is not named: $(cat "$err")"
    [[ ! -e messages.timeline.svg && -z $(find . -name '.*.svg.*') ]] || die "a failing gnuplot left a file: $(ls -A)"

    rm -f messages messages.timeline.*
    run "$watcher" <&-
    [[ $status -eq 0 ]] || die "a run with standard input closed gave status $status"
    xmllint --noout messages.timeline.svg || die "with standard input closed, the picture is not an SVG"
}

# The watch ends with the benchmark: a grandchild that keeps its streams open holds it no more
# than a few seconds, and a benchmark silent on --version no more than its time limit. A watcher stopped for a second (SIGSTOP) samples on at its interval after,
# with no burst of samples to catch up. Near the plan it samples every 5 ms, for no more than 2 s
# where the program stalls short of it.
case_benchmark_ends_the_watch() {
    mkdir beside
    cp "$watcher" beside/
    {
        printf '#!/bin/sh\n'
        printf 'if [ "$1" = --version ]; then %q --version; exit; fi\n' "$watch_dir/simple_ssd_write_fp"
        printf 'sleep 59.5 &\necho $! >%q\n%q\n' "$work/grandchild" "$watch_dir/simple_ssd_write_fp"
    } >beside/simple_ssd_write_fp
    chmod +x beside/simple_ssd_write_fp
    cleanup_steps+=('kill "$(cat "$work/grandchild")" 2>/dev/null')
    local started=$SECONDS
    run timeout 30 beside/simple_ssd_write_fp_watch --no-picture
    [[ $status -eq 0 ]] || die "status $status with a grandchild holding the streams"
    ((SECONDS - started <= 10)) || die "the watch went on $((SECONDS - started)) s after the benchmark"
    kill "$(cat "$work/grandchild")" 2>/dev/null || true

    # A benchmark that never answers --version holds the watcher no longer than its time limit,
    # and is ended: its own pid, not every sleep on the machine, is looked at.
    printf '#!/bin/sh\necho $$ >%q\nexec sleep 59.5\n' "$work/silent" >beside/simple_ssd_write_fp
    cleanup_steps+=('kill "$(cat "$work/silent")" 2>/dev/null')
    started=$SECONDS
    run timeout 30 beside/simple_ssd_write_fp_watch --no-picture
    [[ $status -eq 1 ]] || die "a benchmark silent on --version gave status $status"
    ((SECONDS - started <= 15)) || die "the watcher waited $((SECONDS - started)) s for --version"
    grep -q 'simple_ssd_write_fp --version gave no answer within 10 s$' "$err" || die "no line for the silent --version: $(cat "$err")"
    ! kill -0 "$(cat "$work/silent")" 2>/dev/null || die "the silent benchmark was left running"

    rm -f messages*
    slow_reader
    "$watcher" --no-picture >"$out" 2>"$err" &
    local watched=$!
    sleep 1
    kill -STOP "$watched"
    sleep 1
    kill -CONT "$watched"
    status=0
    wait "$watched" || status=$?
    [[ $status -eq 0 ]] || die "status $status after a stop"
    # At the 0.1 s interval, no two samples less than 0.05 s apart, but for the last, at the exit,
    # and those every 5 ms as the writes come to their end (within 0.3 s of their last sample).
    csv_rows messages.timeline.csv | head -n -1 >rows.csv
    awk -F, 'NR == FNR { if ($2 - $6 > most) { most = $2 - $6; done = $1 } next }
        FNR > 1 && $1 - last < 0.05 && $1 < done - 0.3 { print; bad = 1 } { last = $1 } END { exit bad }' rows.csv rows.csv ||
        die "a burst of samples after the stop"

    # 47 MB taken at once, then nothing for 3 s: every 5 ms from near the plan, 400 samples at most.
    rm -f messages*
    mkfifo messages
    (head -c 47000000 >/dev/null; sleep 3; cat >/dev/null) <messages &
    reader=$!
    wait_for_fifo_reader "$reader" messages
    cleanup_steps+=("kill $reader 2>/dev/null")
    run "$watcher" --no-picture
    [[ $status -eq 0 ]] || die "status $status with a stalled reader: $(cat "$err")"
    local fast
    fast=$(csv_rows messages.timeline.csv | head -n -1 | awk -F, 'NR > 1 && $1 - last < 0.01 { fast++ } { last = $1 } END { print fast + 0 }')
    ((fast >= 10)) || die "$fast samples 5 ms apart near the plan"
    ((fast <= 405)) || die "$fast samples 5 ms apart while the program stalled short of its plan"
}

# The run's figures for Prometheus: a *.prom file, mode 0644 whatever the umask, that promtool
# passes without a complaint and a real node_exporter serves with every label and no scrape
# error, a hostile mount point kept inside its label. A name without .prom is refused.
case_prometheus() {
    need_tool promtool prometheus
    need_tool prometheus-node-exporter prometheus-node-exporter
    need_tool curl curl
    need_tool python3 python3
    mkdir textfiles
    (umask 077 && run "$watcher" --no-picture --prometheus "$work/textfiles/run.prom" && [[ $status -eq 0 ]]) ||
        die "a run with --prometheus failed: $(cat "$err")"
    [[ $(stat -c %a textfiles/run.prom) == 644 ]] || die "the file's mode is $(stat -c %a textfiles/run.prom) under umask 077"
    promtool check metrics <textfiles/run.prom >"$work/lint" 2>&1 || die "promtool refuses the file: $(cat "$work/lint")"
    [[ ! -s $work/lint ]] || die "promtool complains: $(cat "$work/lint")"
    [[ -z $(find textfiles -name '.*') ]] || die "a temporary was left beside the file"

    local hostile=$'q"b\\s\nl\xff'
    if [[ $(id -u) -eq 0 ]]; then
        mount_at "$hostile" -t tmpfs -o size=64m tmpfs
        (cd "$hostile" && run "$watcher" --no-picture --prometheus "$work/textfiles/hostile.prom")
        promtool check metrics <textfiles/hostile.prom >"$work/lint" 2>&1 && [[ ! -s $work/lint ]] ||
            die "promtool refuses the hostile mount point's file: $(cat "$work/lint")"
    fi

    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    prometheus-node-exporter --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory="$work/textfiles" --web.listen-address="127.0.0.1:$port" >"$work/exporter.log" 2>&1 &
    local exporter=$!
    cleanup_steps+=("kill $exporter 2>/dev/null")
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        curl -sf "http://127.0.0.1:$port/metrics" >"$work/scraped" 2>/dev/null && break
        sleep 0.1
    done
    grep -qx 'node_textfile_scrape_error 0' "$work/scraped" || die "node_exporter could not read the files: $(grep textfile "$work/scraped"; cat "$work/exporter.log")"
    local metric
    for metric in info run_timestamp_seconds exit_status written_bytes drive_written_bytes figure_bytes_per_second; do
        grep -qE "^simple_ssd_write_fp_$metric\{.*mountpoint=\"[^\"]*\".*program=\"buffered\".*size_bytes=\"$total\"" "$work/scraped" ||
            die "node_exporter does not serve $metric with its labels: $(grep simple_ssd "$work/scraped")"
    done
    if [[ $(id -u) -eq 0 ]]; then
        grep -qF 'mountpoint="'"$work/"'q\"b\\s\nl'$'\xef\xbf\xbd''"' "$work/scraped" ||
            die "the hostile mount point did not stay in its label: $(grep -a 'written_bytes' "$work/scraped")"
    fi

    run "$watcher" --prometheus run.txt
    [[ $status -eq 2 ]] || die "--prometheus run.txt gave status $status"
    grep -q 'ending in .prom' "$err" || die "the refusal does not say why: $(cat "$err")"
}

# Bad options are refused before anything starts, each with its cause and a pointer to --help;
# --help and --version print and start nothing. An option that takes files, given none, is refused
# too: the run it would fall back to replaces "messages", even a device through a link.
case_options() {
    printf 'kept' >messages
    local arguments cause
    while IFS='|' read -r arguments cause; do
        eval "run \"\$watcher\" $arguments"
        [[ $status -eq 2 ]] || die "'$arguments' gave status $status, expected 2"
        [[ $(sed -n 1p "$err") == "simple_ssd_write_fp_watch: $cause" &&
            $(sed -n 2p "$err") == "Try 'simple_ssd_write_fp_watch --help'." && $(wc -l <"$err") -eq 2 ]] ||
            die "'$arguments' said: $(cat "$err")"
        [[ $(cat messages) == kept && ! -e messages.timeline.csv ]] || die "'$arguments' started a run"
    done <<'EOF'
--compare|--compare needs two or more timelines, and none was given
--compare --no-picture|--no-picture and --compare do not go together
--compare --timed-sync|--timed-sync and --compare do not go together
--compare --repeat 2|--repeat and --compare do not go together
--compare $(printf '')|--compare needs two or more timelines, and none was given
--compare a.csv|--compare needs two or more timelines, and one was given
--from|--from needs a value
--from a.csv --from b.csv|--from is given twice
--from a.csv --timeline b.csv|--timeline and --from do not go together
--bogus|unknown option '--bogus'
--interval|--interval needs a value
--interval 0|--interval takes 0.01 to 10 seconds, not 0
--interval 11|--interval takes 0.01 to 10 seconds, not 11
--interval 0x1|--interval takes seconds as digits with at most one point (0.5), not '0x1'
--interval ' 1'|--interval takes seconds as digits with at most one point (0.5), not ' 1'
--interval 1e|--interval takes seconds as digits with at most one point (0.5), not '1e'
--timeline ''|--timeline needs a file name
messages|unexpected argument 'messages': only --compare takes files
EOF
    rm messages
    run "$watcher" --interval=0.01 --no-picture
    [[ $status -eq 0 ]] || die "--interval=0.01 gave status $status: $(cat "$err")"
    rm messages messages.timeline.csv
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
# A picture that gnuplot cannot draw: one line, status 1.
case_timeline_and_picture() {
    need_tool gnuplot gnuplot-nox
    need_tool xmllint libxml2-utils
    run "$watcher" --timeline run.csv
    [[ $status -eq 0 ]] || die "status $status"
    [[ -s run.csv && -s run.svg ]] || die "no run.csv and run.svg"
    grep -q '<svg' run.svg || die "run.svg is not SVG"
    grep -qE 'simple_ssd_write_fp: [0-9.e+-]+ Gbit/s, 48.0 MB' run.svg || die "the picture's title lacks the figure and size"
    xmllint --noout run.svg || die "run.svg is not well-formed"
    rm run.svg
    run "$watcher" --from run.csv --no-picture
    [[ $status -eq 0 && ! -e run.svg ]] && grep -q '^simple_ssd_write_fp_watch: ' "$err" && ! grep -q 'the picture: ' "$err" ||
        die "--from --no-picture drew a picture, or said nothing: $(cat "$err")"
    run "$watcher" --from run.csv
    [[ $status -eq 0 && -s run.svg ]] || die "--from did not draw run.svg"
    [[ ! -s $out ]] || die "--from printed on standard output"

    printf 'not,a,timeline\n' >bad.csv
    run "$watcher" --from bad.csv
    [[ $status -eq 1 && $(wc -l <"$err") -eq 1 && ! -e bad.svg ]] || die "--from a bad file gave status $status"


    # A gnuplot that fails: the picture's failure is the watcher's.
    mkdir failing_gnuplot
    printf '#!/bin/sh\nexit 1\n' >failing_gnuplot/gnuplot
    chmod +x failing_gnuplot/gnuplot
    run env PATH="$work/failing_gnuplot:$PATH" "$watcher" --from run.csv
    [[ $status -eq 1 ]] || die "a failing gnuplot gave status $status"
    grep -qx 'simple_ssd_write_fp_watch: cannot draw the picture "run.svg": gnuplot could not draw the picture' "$err" ||
        die "no line for the failing gnuplot"
    [[ -s run.svg ]] && grep -q '<svg' run.svg || die "a failing gnuplot replaced the earlier picture"

    # Three samples: the writes end where the count came within a line of its end, at 1.0 s; the
    # last sample, 0.5 s later, is when the drive had the data, and the sync took no longer.
    printf '%s\n0.000,0,0,0,0\n1.000,48000000,47000000,1000000,0\n1.500,48000008,48000000,0,0\n' \
        seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes >three.csv
    run "$watcher" --from three.csv
    grep -qx '  the drive had the data 0.5 s after the benchmark.s last write' "$err" ||
        die "--from a 3-row timeline said: $(cat "$err")"
}

# Without gnuplot the summary says so and how to draw it later; the run itself succeeded.
case_gnuplot_missing() {
    run env PATH=/nonexistent "$watcher"
    [[ $status -eq 0 ]] || die "status $status"
    [[ -s messages.timeline.csv && ! -e messages.timeline.svg ]] || die "expected a timeline and no picture"
    grep -q 'no picture: gnuplot is not installed; install gnuplot-nox, then draw it with: simple_ssd_write_fp_watch --from messages.timeline.csv' "$err" ||
        die "the summary does not say how to draw it later"
}

# No text of the user's reaches gnuplot as a command: names that break out of a double-quoted
# or escaped string (a newline and gnuplot's "!" shell command, backquotes, @ macros, quotes) go
# only into the picture's title, a newline as \012 and a quote as "?", and no path enters the
# script at all. A gnuplot planted in the working directory, with "." first in PATH, is not the
# one run.
case_hostile_names() {
    need_tool gnuplot gnuplot-nox
    need_tool xmllint libxml2-utils
    local name svg expected
    mkdir hostile
    cd hostile
    name=$'x\n!id > pwned\n.csv'
    run "$watcher" --timeline "$name"
    [[ $status -eq 0 ]] || die "a run with a hostile timeline name gave status $status"
    svg=$'x\n!id > pwned\n.svg'
    [[ -s $name && -s $svg ]] || die "the timeline and picture were not written under their names"
    xmllint --noout "$svg" || die "the picture is not well formed"
    expected=$(printf '%s\n' messages "$name" "$svg" $'x\n!id > pwned\n.json' | sort)
    [[ $(ls -A | sort) == "$expected" ]] || die "files other than the timeline, picture and JSON appeared: $(ls -A)"

    local saved=$'a\n!touch pwned\n`touch pwned2`@x"\'b.csv'
    mv "$name" "$saved"
    run "$watcher" --from "$saved"
    [[ $status -eq 0 ]] || die "--from a hostile name gave status $status"
    local drawn=${saved%.csv}.svg
    [[ -s $drawn ]] || die "--from drew no picture beside the hostile name"
    xmllint --noout "$drawn" || die "the picture of the hostile name is not well formed"
    grep -qF 'the timeline a\012!touch pwned\012`touch pwned2`@x"'"'"'b.csv' "$drawn" ||
        die "the title does not show the name with its newlines as \\012 and its quote as it is"
    [[ ! -e pwned && ! -e pwned2 ]] || die "a command in a file name was run"

    mkdir planted
    printf '#!/bin/sh\ntouch "%s/planted_gnuplot_ran"\n' "$work" >planted/gnuplot
    chmod +x planted/gnuplot
    (cd planted && run env PATH=".:$PATH" "$watcher" --from "$work/hostile/$saved")
    [[ ! -e $work/planted_gnuplot_ran ]] || die "the gnuplot in the working directory was run"
    [[ $status -eq 0 ]] || die "--from with . in PATH gave status $status"

    # "]]>" may not stand in XML's text, and gnuplot leaves ">" as it is: in a file name, a label
    # and a saved JSON's host, each picture stays XML and shows "]] >".
    need_tool jq jq
    mkdir "$work/cdata"
    cd "$work/cdata"
    run "$watcher" --timeline 'a]]>b.csv'
    [[ $status -eq 0 ]] || die "a run with ]]> in its timeline's name gave status $status"
    run "$watcher" --from 'a]]>b.csv'
    [[ $status -eq 0 ]] || die "--from a name with ]]> gave status $status"
    cp 'a]]>b.csv' other.csv
    jq '.host = "h]]>x"' 'a]]>b.json' >other.json
    run "$watcher" --compare 'a]]>b.csv' other.csv --picture hosts.svg
    [[ $status -eq 0 ]] || die "--compare of hosts with ]]> gave status $status: $(cat "$err")"
    run "$watcher" --compare 'a]]>b.csv' other.csv --label 'l]]>1' --label 'l]]>2' --picture labels.svg
    [[ $status -eq 0 ]] || die "--compare with labels holding ]]> gave status $status: $(cat "$err")"
    local picture shows
    while IFS='|' read -r picture shows; do
        xmllint --noout "$picture" 2>"$work/xmllint_err" || die "$picture is not XML: $(cat "$work/xmllint_err")"
        grep -qF "$shows" "$picture" || die "$picture does not show $shows"
    done <<'ROWS'
a]]>b.svg|the timeline a]] >b.csv
hosts.svg|h]] >x
labels.svg|l]] >2
ROWS
}

# Names that are not UTF-8, or that hold terminal controls, end a good run as one: its status, its
# JSON with the bytes replaced, and a summary that shows each such byte as an octal escape.
case_names_not_text() {
    need_tool jq jq
    local name=$'\xff\e[2J\e[31m\xc2\x9b.csv'
    run "$watcher" --no-picture --timeline "$name"
    [[ $status -eq 0 ]] || die "a timeline name that is not UTF-8 gave status $status: $(cat "$err")"
    local json=${name%.csv}.json
    [[ -s $json ]] || die "no JSON beside the name"
    jq -e '.files[0] | test("\ufffd")' "$json" >/dev/null || die "the JSON does not hold the name with its bytes replaced"
    ! grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$err" || die "a control reached standard error: $(od -c "$err" | head)"
    ! LC_ALL=C grep -q $'\xc2\x9b\|\xff' "$err" || die "a C1 control or a byte that is not UTF-8 reached standard error"
    grep -qF 'the timeline: \377\033[2J\033[31m\302\233.csv' "$err" ||
        die "the summary does not show the name in octal escapes: $(cat "$err")"
}

# The benchmark is the one beside the watcher or none: with /proc gone the watcher's own place is
# unknown, and one planted in the working directory is not run. One that is there but cannot be
# started gives 126.
case_benchmark_from_beside() {
    mkdir alone
    cp "$watcher" alone/
    printf '#!/nonexistent/interpreter\n' >alone/simple_ssd_write_fp
    chmod +x alone/simple_ssd_write_fp
    run "alone/$program"
    [[ $status -eq 126 ]] || die "a benchmark that cannot be started gave status $status, expected 126"
    grep -q "^simple_ssd_write_fp_watch: cannot run .*/alone/simple_ssd_write_fp: No such file or directory$" "$err" ||
        die "no line says the benchmark cannot be run"

    need_root "for a mount namespace without /proc"
    need_tool unshare util-linux
    # The sanitizers read their settings from /proc, and fail at exit without it.
    ! ldd "$watcher" | grep -q libasan || skip "a sanitizer build cannot run without /proc"
    printf '#!/bin/sh\necho 99\ntouch planted_ran\n' >simple_ssd_write_fp
    chmod +x simple_ssd_write_fp
    run unshare -m sh -c 'umount -l /proc && exec "$0"' "$watcher"
    [[ $status -eq 127 ]] || die "with /proc gone the watcher gave status $status, expected 127"
    grep -qx 'simple_ssd_write_fp_watch: cannot find the benchmark beside this program: /proc/self/exe: No such file or directory' "$err" ||
        die "the watcher did not say why it cannot find the benchmark"
    [[ ! -e planted_ran && ! -s $out ]] || die "the benchmark in the working directory was run"
}

# The timeline and the picture replace what stands under their names, links included, and never
# write through a link into another file. A run the benchmark refused writes neither, and leaves
# an earlier run's files as they were. --from draws beside the saved timeline, and does not take
# another timeline's name.
case_files_replaced_whole() {
    need_tool gnuplot gnuplot-nox
    mkdir elsewhere
    printf 'victim csv' >elsewhere/csv
    printf 'victim svg' >elsewhere/svg
    ln -s elsewhere/csv messages.timeline.csv
    ln -s elsewhere/svg messages.timeline.svg
    run "$watcher"
    [[ $status -eq 0 ]] || die "status $status"
    [[ -f messages.timeline.csv && ! -L messages.timeline.csv && -f messages.timeline.svg && ! -L messages.timeline.svg ]] ||
        die "the links were not replaced by files"
    [[ $(cat elsewhere/csv) == 'victim csv' && $(cat elsewhere/svg) == 'victim svg' ]] ||
        die "the watcher wrote through a link"
    local mode
    mode=$(stat -c %a messages.timeline.csv)
    [[ $mode == "$(printf '%o' $((0666 & ~$(umask))))" ]] || die "the timeline's mode is $mode"
    ! ls -A | grep -q '^\.messages' || die "a temporary file was left behind: $(ls -A)"

    cp messages.timeline.csv before.csv
    cp messages.timeline.svg before.svg
    run prlimit --fsize=1000 "$watcher"
    [[ $status -eq 1 ]] || die "a refused run gave status $status"
    grep -q '^simple_ssd_write_fp: the file-size limit is too small' "$err" || die "the benchmark's refusal was not passed on"
    grep -qx 'simple_ssd_write_fp_watch: the benchmark did not start: its line above says why; nothing was written' "$err" ||
        die "the summary does not say the benchmark did not start"
    ! grep -q 'the timeline:\|wrote ' "$err" || die "a refused run has a summary of figures"
    cmp -s before.csv messages.timeline.csv && cmp -s before.svg messages.timeline.svg ||
        die "a refused run replaced the earlier run's files"

    run "$watcher" --from before.csv --timeline other.csv
    [[ $status -eq 2 && ! -e other.csv && ! -e other.svg ]] || die "--from with --timeline gave status $status"
}

# The benchmark does not outlive a watcher killed outright: it gets SIGTERM as its death signal.
case_killed_watcher() {
    slow_reader
    "$watcher" --no-picture >"$out" 2>"$err" &
    local watched=$! benchmark= tries
    for ((tries = 0; tries < 100; tries++)); do
        benchmark=$(pgrep -P "$watched" simple_ssd || true)
        [[ -n $benchmark ]] && break
        sleep 0.05
    done
    [[ -n $benchmark ]] || die "the benchmark did not start"
    cleanup_steps+=("kill -9 $benchmark 2>/dev/null")
    sleep 0.3
    kill -KILL "$watched"
    # Ended, or a zombie that an init which does not reap keeps.
    for ((tries = 0; tries < 20; tries++)); do
        [[ $(sed 's/.*) //' "/proc/$benchmark/stat" 2>/dev/null | cut -d' ' -f1) == @(Z|) ]] && return 0
        sleep 0.05
    done
    die "the benchmark still runs a second after the watcher was killed"
}

# The run's length is the benchmark's, not the sampling's: with a 5 s interval a short run's
# summary gives its own time, and the watcher returns as soon as it has ended.
case_long_interval() {
    local started=$SECONDS seconds
    run "$watcher" --interval 5 --no-picture
    [[ $status -eq 0 ]] || die "status $status"
    ((SECONDS - started < 4)) || die "a short run took $((SECONDS - started)) s under a 5 s interval"
    seconds=$(grep -oE 'wrote 48.0 MB in [0-9.]+ s' "$err" | grep -oE '[0-9.]+ s$' | cut -d' ' -f1)
    [[ -n $seconds ]] && awk -v s="$seconds" 'BEGIN {exit !(s < 4)}' || die "the summary says '$(head -1 "$err")'"
    [[ $(csv_rows messages.timeline.csv | wc -l) -ge 2 ]] || die "the timeline lacks the sample taken at the end"
}

# A saved file from elsewhere is opened once, without waiting, and read through that descriptor
# only where it is a regular file, and only as far as its bound, even where it reads longer than
# its size (a file of /proc); a timeline only as far as it is one. A JSON beside a timeline that
# cannot be read is said, and the timeline drawn without it. --compare holds no more samples in
# all than one timeline may.
case_saved_timeline_bounded() {
    local header=seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes file expected
    printf '%s\n0.000,0,,0,0\n0.100,10,,0,0\n0.050,20,,0,0\n' "$header" >t.csv
    # A file past the bound is refused by its size, unread: a sparse one of 1.1 GiB.
    head -2 t.csv >big.csv
    truncate -s 1100M big.csv
    mkfifo fifo.csv
    mkdir dir.csv
    : >empty.csv
    while IFS='|' read -r file expected; do
        run timeout 10 "$watcher" --from "$file"
        [[ $status -eq 1 ]] || die "--from $file gave status $status"
        grep -qxF "simple_ssd_write_fp_watch: $expected" "$err" || die "--from $file said: $(cat "$err")"
    done <<'EOF'
/dev/zero|cannot read "/dev/zero": a character device, not a regular file
fifo.csv|cannot read "fifo.csv": a FIFO, not a regular file
dir.csv|cannot read "dir.csv": a directory, not a regular file
t.csv|"t.csv" line 4: the time goes backwards
empty.csv|"empty.csv" is empty
big.csv|cannot read "big.csv": larger than 1024 MiB
EOF

    printf '%s\n0.000,0,0,0,0\n1.000,48000000,47000000,1000000,0\n1.500,48000008,48000000,0,0\n' "$header" >good.csv
    cp good.csv plain.csv
    json_refused() { # WHAT REASON: good.json is set up
        local mode
        for mode in '--compare good.csv plain.csv' '--from good.csv'; do
            run timeout 10 "$watcher" $mode
            [[ $status -eq 1 ]] || die "$mode beside a JSON of $1 gave status $status"
            grep -qxF "simple_ssd_write_fp_watch: cannot read \"good.json\": $2; the run's facts are left out" "$err" ||
                die "$mode: a JSON of $1 beside the timeline: $(cat "$err")"
            [[ $mode == --from* ]] || grep -q '^good' "$out" || die "the timeline was not compared without its JSON: $(cat "$out")"
        done
        grep -q '^simple_ssd_write_fp_watch: wrote 48.0 MB in 1.5 s' "$err" || die "the timeline was not read without its JSON: $(cat "$err")"
        rm -f good.json compare.svg
    }
    ln -s /dev/zero good.json
    json_refused /dev/zero 'a character device, not a regular file'
    mkfifo good.json
    json_refused 'a FIFO' 'a FIFO, not a regular file'
    printf '{"host": "x",' >good.json
    json_refused 'a JSON cut short' 'not a JSON object'
    printf '[1]\n' >good.json
    json_refused 'an array' 'not a JSON object'

    # One timeline of 10^6 samples and a link to it: 2 * 10^6 in all, refused before a table.
    awk -v header="$header" 'BEGIN { print header; for (i = 0; i < 1000000; i++) printf "%.3f,%d,,0,0\n", i / 10, i * 1000 }' >long.csv
    ln -s long.csv again.csv
    run timeout 60 "$watcher" --compare long.csv again.csv
    [[ $status -eq 1 && ! -s $out && ! -e compare.svg ]] || die "--compare of 2 * 10^6 samples gave status $status"
    grep -qxF 'simple_ssd_write_fp_watch: the compared timelines hold more than 1000000 samples in all ("again.csv" goes past it): compare fewer or shorter runs' "$err" ||
        die "--compare of 2 * 10^6 samples said: $(cat "$err")"

    # A regular file whose size says 0 but that reads 5 MB is cut at the bound as it is read.
    [[ $(head -c 2000000 /proc/kallsyms 2>/dev/null | wc -c) -gt 1048576 ]] ||
        skip "needs /proc/kallsyms to read longer than 1 MiB"
    ln -s /proc/kallsyms good.json
    json_refused /proc/kallsyms 'larger than 1 MiB'

    # Each file is opened once, by name, without blocking; nothing looks it up before.
    need_tool strace strace
    printf '{}\n' >good.json
    strace -qq -e trace=%file -o trace "$watcher" --from good.csv >/dev/null 2>&1 || true
    grep -v '^execve(' trace >calls
    for file in good.csv good.json; do
        [[ $(grep -cF "\"$file\"" calls) -eq 1 ]] && grep -F "\"$file\"" calls | grep -q '^openat(.*O_NONBLOCK' ||
            die "$file was not opened once without blocking: $(grep -F "\"$file\"" calls)"
    done
}

# Where a mode's result goes to standard output, a closed one is refused before the benchmark
# starts: held on /dev/null, the line would be lost with status 0. --from, which prints nothing
# there, runs, as does a run with standard error closed. A result that cannot be written is a
# failure.
case_standard_output_closed() {
    need_tool gnuplot gnuplot-nox
    printf '%s\n0.000,0,0,0,0\n1.000,48000000,47000000,1000000,0\n1.500,48000008,48000000,0,0\n' \
        seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes >good.csv
    local expected redirection arguments said row=0
    while IFS='|' read -r expected redirection arguments said; do
        mkdir "row$((++row))"
        cp good.csv "row$row"
        cd "row$row"
        eval "run bash -c 'exec \"\$0\" \"\$@\" $redirection' \"\$watcher\" $arguments"
        [[ $status -eq $expected ]] || die "'$arguments $redirection' gave status $status, expected $expected"
        [[ -z $said ]] || grep -qxF "simple_ssd_write_fp_watch: $said" "$err" || die "'$arguments $redirection' said: $(cat "$err")"
        if [[ $said == *closed* ]]; then
            [[ ! -e messages ]] || die "'$arguments $redirection' started the benchmark"
        fi
        cd ..
    done <<'EOF'
1|>&-||standard output is closed: the result would be lost
1|>&-|--repeat 2|standard output is closed: the result would be lost
1|>&-|--compare good.csv good.csv|standard output is closed: the result would be lost
1|>/dev/full|--no-picture|cannot write the result to standard output: No space left on device
0|>&-|--from good.csv|
0|2>&-|--no-picture|
EOF
    [[ -s row5/good.svg ]] || die "--from with standard output closed drew no picture"
    [[ -s row6/messages.timeline.csv && $(cat "$out") =~ ^[0-9.e+-]+$ ]] || die "a run with standard error closed lost its result"
}

# Under a file-size limit the watcher is not killed by SIGXFSZ: a file it cannot write whole is
# said (EFBIG, with the limit) and no temporary is left; a picture that gnuplot cut short at the
# limit, exiting 0, is not taken as drawn. The benchmark writes into a FIFO, which the limit does
# not bound; standard error goes through a pipe, which it does not bound either.
case_file_size_limit() {
    limited() { # BYTES COMMAND...
        run bash -c '{ prlimit --fsize="$0" "$@" 2>&1 1>&3 3>&- | cat >&2; } 3>&1; exit "${PIPESTATUS[0]}"' "$@"
    }
    small_watcher
    slow_reader
    limited 600 "watcher_dir/$program" --no-picture
    [[ $status -eq 1 ]] || die "a timeline past the file-size limit gave status $status"
    grep -qxF 'simple_ssd_write_fp_watch: cannot write the timeline "messages.timeline.csv": File too large (the file-size limit is 600 bytes)' "$err" ||
        die "no line for the timeline past the limit: $(cat "$err")"
    grep -qxF 'simple_ssd_write_fp_watch: cannot write the JSON "messages.timeline.json": File too large (the file-size limit is 600 bytes)' "$err" ||
        die "the JSON was not tried after the timeline: $(cat "$err")"
    [[ ! -e messages.timeline.csv ]] && ! ls -A | grep -q '^\.messages' || die "a timeline or a temporary was left: $(ls -A)"

    need_tool gnuplot gnuplot-nox
    printf '%s\n0.000,0,0,0,0\n1.000,48000000,47000000,1000000,0\n1.500,48000008,48000000,0,0\n' \
        seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes >good.csv
    limited 4096 "$watcher" --from good.csv
    [[ $status -eq 1 ]] || die "a picture past the file-size limit gave status $status"
    grep -q '^simple_ssd_write_fp_watch: cannot draw the picture "good.svg": gnuplot.s picture was cut short at the file-size limit of 4096 bytes' "$err" ||
        die "no line for the picture past the limit: $(cat "$err")"
    [[ ! -e good.svg ]] && ! ls -A | grep -q '^\.good' || die "a picture or a temporary was left: $(ls -A)"
}

# Every file a run writes is checked before the benchmark starts: none may be another (by what it
# is: a link, ./messages, a name through another path, a name derived from the timeline's) or
# "messages" (status 2); each must be one the user can replace in its directory (status 1). Either
# way nothing runs and "messages" is left as it was. Other users are tried through setpriv, since
# root may write anywhere.
case_outputs_checked_first() {
    printf 'old' >messages
    ln -s messages link.csv
    ln -s messages m.svg
    ln -s messages d.drives.csv
    printf 'old' >t.prom
    ln -s t.prom p.prom
    printf 'old' >m.2.json
    ln -s m.2.json j.prom
    mkdir sub adir
    check_refusals() { # [COMMAND-PREFIX...]: the rows on standard input
        local expected arguments said
        while IFS='|' read -r expected arguments said; do
            eval "run \"\$@\" \"\$watcher\" $arguments"
            [[ $status -eq $expected ]] || die "'$arguments' gave status $status, expected $expected"
            grep -qxF "simple_ssd_write_fp_watch: $said" "$err" || die "'$arguments' said: $(cat "$err")"
            [[ $(cat messages) == old && ! -s $out ]] || die "'$arguments' ran the benchmark"
        done
    }
    check_refusals <<'EOF'
2|--timeline messages|the timeline "messages" would replace "messages", the benchmark's file: refusing
2|--timeline ./messages|the timeline "./messages" would replace "messages", the benchmark's file: refusing
2|--timeline sub/../messages --no-picture|the timeline "sub/../messages" would replace "messages", the benchmark's file: refusing
2|--timeline link.csv|the timeline "link.csv" would replace "messages", the benchmark's file: refusing
2|--timeline m.csv|the picture "m.svg" would replace "messages", the benchmark's file: refusing
2|--timeline d.csv --no-picture --no-json|the drives' timeline "d.drives.csv" would replace "messages", the benchmark's file: refusing
2|--timeline t.prom --prometheus t.prom|the Prometheus file "t.prom" would replace the timeline "t.prom": refusing
2|--timeline t.prom --prometheus p.prom|the Prometheus file "p.prom" would replace the timeline "t.prom": refusing
2|--repeat 2 --timeline m.csv --no-picture --prometheus j.prom|the Prometheus file "j.prom" would replace the JSON "m.2.json": refusing
1|--prometheus no/such/x.prom|cannot write the Prometheus file "no/such/x.prom" into "no/such": No such file or directory; nothing was run
1|--timeline adir|cannot write the timeline "adir": it is a directory; nothing was run
EOF
    # A link of the name is replaced, even one to a directory.
    ln -s adir dirlink
    run "$watcher" --timeline dirlink --no-picture --no-json
    [[ $status -eq 0 && -f dirlink && ! -L dirlink ]] || die "--timeline of a link to a directory gave status $status: $(cat "$err")"
    printf 'old' >messages

    need_root "to try another user's directories (root may write anywhere)"
    need_tool setpriv util-linux
    local user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 711 "$work"
    "${user[@]}" test -x "$watcher" || skip "the user nobody cannot reach the watcher's build"
    mkdir -p ro sticky mine
    touch ro/writable.prom sticky/t.csv
    chown 65534 ro/writable.prom mine
    chmod 555 ro
    chmod 1777 sticky
    chmod 666 ro/writable.prom
    cd mine
    printf 'old' >messages
    check_refusals "${user[@]}" <<'EOF'
1|--prometheus ../ro/x.prom|cannot write the Prometheus file "../ro/x.prom" into "../ro": Permission denied; nothing was run
1|--prometheus ../ro/writable.prom|cannot write the Prometheus file "../ro/writable.prom" into "../ro": Permission denied; nothing was run
1|--timeline ../ro/t.csv|cannot write the timeline "../ro/t.csv" into "../ro": Permission denied; nothing was run
1|--timeline ../sticky/t.csv|cannot write the timeline "../sticky/t.csv": it is another user's, in a sticky directory, where it cannot be replaced; nothing was run
1|--compare ../ro/a.csv ../ro/b.csv --picture ../ro/c.svg|cannot write the picture "../ro/c.svg" into "../ro": Permission denied
EOF
    [[ -z $(find "$work" -name '.*.??????') ]] || die "a temporary was left: $(find "$work" -name '.*')"
}

# Nothing a run writes is lost to its directory changing while it runs: a name planted by another
# user in a sticky directory, a directory its user closes, one made immutable (which stops root
# too). Each output is kept whole in its temporary, made before the run, and named; the status is
# 1; the others are still written, and an old file is left as it was. The benchmark stops itself
# before its writes (the shim) while the directory is changed.
case_outputs_kept_mid_run() {
    need_tool gnuplot gnuplot-nox
    need_root "to run the watcher and plant a file as two other users, and to make a directory immutable"
    need_tool setpriv util-linux
    local runner=(setpriv --reuid=65533 --regid=65533 --clear-groups)
    local planter=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 711 "$work"
    mkdir sticky mine gnuplot_homes
    chmod 1777 sticky gnuplot_homes
    chown 65533 mine
    "${runner[@]}" test -x "$watcher" -a -r shim.so -a -w mine || skip "user 65533 cannot reach the watcher's build or $work"
    "${planter[@]}" test -w sticky || skip "the user nobody cannot reach $work"
    changed_run() { # CHANGE COMMAND...: run with CHANGE made while the benchmark waits before its writes
        env TMPDIR="$work/gnuplot_homes" LD_PRELOAD="$work/shim.so" SHIM_REALTIME=stop "${@:2}" >"$out" 2>"$err" &
        local watched=$! benchmark
        cleanup_steps+=("kill -9 $watched 2>/dev/null")
        benchmark=$(stopped_benchmark_of "$watched")
        eval "$1"
        kill -CONT "$benchmark"
        status=0
        wait "$watched" || status=$?
    }
    kept() { # WHAT PATH REASON: said so, and the temporary named holds it: its path on standard output
        local line
        line=$(grep -xE "simple_ssd_write_fp_watch: cannot write the $1 \"$2\": $3; the $1 is kept in .*" "$err") ||
            die "the $1 is not said to be kept: $(cat "$err")"
        line=${line##* is kept in }
        local directory=
        [[ $2 != */* ]] || directory=${2%/*}/
        [[ -f $line && -s $line && ${line%.*} == "$directory.${2##*/}" ]] || die "the $1 is not in '$line'"
        echo "$line"
    }
    local timeline json

    cd mine
    changed_run '"${planter[@]}" touch ../sticky/t.csv ../sticky/t.json' "${runner[@]}" "$watcher" --timeline ../sticky/t.csv
    [[ $status -eq 1 && -s $out ]] || die "a run whose names were planted gave status $status"
    timeline=$(kept timeline ../sticky/t.csv 'Operation not permitted')
    json=$(kept JSON ../sticky/t.json 'Operation not permitted')
    [[ $(head -1 "$timeline") == seconds,* && $(csv_rows "$timeline" | wc -l) -ge 2 ]] || die "the kept timeline: $(cat "$timeline")"
    grep -qF "\"$timeline\"" "$json" || die "the kept JSON does not name where the timeline is: $(cat "$json")"
    grep -qx '  the picture: ../sticky/t.svg' "$err" && [[ -s ../sticky/t.svg ]] || die "the picture was not written: $(cat "$err")"
    [[ ! -s ../sticky/t.csv && ! -s ../sticky/t.json && $(stat -c %U ../sticky/t.csv) == nobody ]] ||
        die "the planted files were changed"

    changed_run 'chmod 555 .' "${runner[@]}" "$watcher"
    [[ $status -eq 1 ]] || die "a run whose directory was closed gave status $status"
    for file in timeline:csv picture:svg JSON:json; do
        kept "${file%:*}" "messages.timeline.${file#*:}" 'Permission denied' >/dev/null
    done
    [[ $(find . -mindepth 1 -name '.*' | wc -l) -eq 3 ]] || die "a temporary was left beside those kept: $(ls -A)"
    cd ..

    need_tool chattr e2fsprogs
    mkdir fixed
    printf 'old' >fixed/t.csv
    cleanup_steps+=("chattr -i '$work/fixed'")
    chattr +i fixed 2>/dev/null && chattr -i fixed || skip "cannot make a directory immutable on $(stat -f -c %T .)"
    changed_run 'chattr +i fixed' "$watcher" --timeline fixed/t.csv --no-picture --prometheus fixed/t.prom
    [[ $status -eq 1 ]] || die "a run whose directory was made immutable gave status $status"
    for file in timeline:csv JSON:json 'Prometheus file:prom'; do
        kept "${file%:*}" "fixed/t.${file#*:}" 'Operation not permitted' >/dev/null
    done
    [[ $(cat fixed/t.csv) == old ]] || die "the old timeline was changed"
}

# The drive watched is the one the file is on: on btrfs, whose files carry an anonymous device
# number, the device it was mounted from; for a "messages" that links to a file on another file
# system, that file system's device; for one that links to a block device, that device. Each time
# the drive's column ends within 10% of the device's own counter, and well above nothing. The
# images are on /dev/shm, and the run is the 16 MB build's, beside a copy of the watcher.
case_drive_of_the_file() {
    need_file_system btrfs mkfs.btrfs btrfs-progs
    need_file_system ext4 mkfs.ext4 e2fsprogs
    [[ -d /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs ]] || skip "needs /dev/shm on tmpfs"
    small_watcher
    local images run_total=16000000
    images=$(mktemp -d /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -rf $images")
    sectors() { awk '{print $7}' "/sys/block/${1#/dev/}/stat"; }
    # watched_run_on DEVICE WHAT: a run here, and the timeline's last drive figure against what
    # the device counted meanwhile.
    watched_run_on() {
        local before
        before=$(sectors "$1")
        run "$work/watcher_dir/$program" --no-picture
        [[ $status -eq 0 ]] || die "the run $2 gave status $status"
        expect_drive_column "$1" "$before"
    }
    # expect_drive_column DEVICE SECTORS-BEFORE: the timeline's last drive figure against it.
    expect_drive_column() {
        local device_bytes=$((($(sectors "$1") - $2) * 512)) last
        last=$(csv_rows messages.timeline.csv | tail -1 | cut -d, -f3)
        [[ -n $last ]] || die "the drive's column is empty: $(grep "drive's rate" "$err")"
        ((last >= run_total * 9 / 10)) || die "the drive's column ends at $last bytes for a $run_total-byte run"
        awk -v a="$last" -v b="$device_bytes" 'BEGIN {exit !(a >= b * 0.9 && a <= b * 1.1)}' ||
            die "the drive's column ends at $last bytes, the device counted $device_bytes"
    }

    truncate -s 48M "$images/btrfs"
    mkfs.btrfs -q --mixed "$images/btrfs" >/dev/null
    attach_loop "$images/btrfs"
    local btrfs_loop=$loop
    mount_at btrfs "$btrfs_loop"
    cd btrfs
    sync -f .
    watched_run_on "$btrfs_loop" "on btrfs"
    cd "$work"

    truncate -s 32M "$images/ext4"
    mkfs.ext4 -q -O ^has_journal -E nodiscard,lazy_itable_init=0 "$images/ext4"
    attach_loop "$images/ext4"
    local ext4_loop=$loop
    mount_at ext4 "$ext4_loop"
    : >ext4/target
    cd btrfs
    rm messages messages.timeline.csv
    ln -s "$work/ext4/target" messages
    sync -f "$work/ext4"
    watched_run_on "$ext4_loop" "through a link to another file system"
    cd "$work"

    truncate -s 20M "$images/raw"
    attach_loop "$images/raw"
    local raw_loop=$loop
    mkdir raw
    ln -s "$raw_loop" raw/messages
    cd raw
    watched_run_on "$raw_loop" "into a block device"
}

# A loop device over /dev/shm with ext4 and no journal, in fs/, whose writes the block I/O
# controller limits to RATE bytes a second; throttle RATE changes it. Every case that throttles
# uses it. A throttled device must not outlive its case: a stalled write there makes every sync on
# the machine wait. So the case's end lifts the throttle, whether it passes, fails or is stopped
# (INT, TERM and HUP end the shell through its EXIT trap), and a guard in a session of its own
# does the same, frees the device and removes the directory should the case's shell die without
# its trap (SIGKILL).
throttled_drive() { # SIZE RATE
    need_file_system ext4 mkfs.ext4 e2fsprogs
    need_tool fuser psmisc
    throttle_file=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    [[ -w $throttle_file ]] || skip "needs cgroup v1's blkio throttle in the root ($throttle_file)"
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    local image
    image=$(mktemp /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -f $image")
    truncate -s "$1" "$image"
    attach_loop "$image"
    mkfs.ext4 -q -O ^has_journal -E nodiscard,lazy_itable_init=0 "$loop"
    mount_at fs "$loop"
    throttled=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
    guard_throttle "$image"
    echo "$throttled $2" >"$throttle_file"
    cleanup_steps+=("echo '$throttled 0' >$throttle_file")
    sync -f fs
}

# Waits, in a session of its own, for this shell to end; where it ended without its cleanup (the
# directory is still there), lifts the throttle, ends what still uses the file system, and frees
# the mount, the loop device, the image and the directory.
guard_throttle() { # IMAGE
    setsid bash -c '
        shell=$1 work=$2 throttled=$3 throttle_file=$4 loop=$5 image=$6
        alive() { [[ $(sed "s/.*) //" "/proc/$1/stat" 2>/dev/null | cut -c1) == [^Z] ]]; }
        while alive "$shell"; do sleep 0.2; done
        [[ -d $work ]] || exit 0
        echo "$throttled 0" >"$throttle_file"
        # Only the file system on the loop device: fuser -m of a plain directory would name the
        # one that holds it, the whole machine.
        if [[ $(findmnt -n -o SOURCE --mountpoint "$work/fs") == "$loop" ]]; then
            fuser -km "$work/fs"
            umount "$work/fs" || umount -l "$work/fs"
        fi
        losetup -d "$loop"
        rm -rf "$image" "$work"
    ' guard "$$" "$work" "$throttled" "$throttle_file" "$loop" "$1" </dev/null >/dev/null 2>&1 &
}

# A throttling case whose shell is killed (SIGKILL) as its drive stalls leaves nothing behind:
# within seconds its throttle is lifted, its loop device freed and its directory gone.
case_throttle_ends_with_its_case() {
    need_loop_devices
    throttle_file=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    [[ -w $throttle_file ]] || skip "needs cgroup v1's blkio throttle in the root ($throttle_file)"
    mkdir tmp
    TMPDIR=$work/tmp bash "$tests_dir/watch.sh" drive_stalls "$bin_dir" >inner_out 2>&1 &
    local inner=$! inner_work= inner_loop= device= tries
    cleanup_steps+=("kill -KILL $inner 2>/dev/null")
    for ((tries = 0; tries < 1200; tries++)); do
        if ! kill -0 "$inner" 2>/dev/null; then
            wait "$inner" && status=0 || status=$?
            [[ $status -ne 77 ]] || skip "the throttled case skips: $(cat inner_out)"
            die "the throttled case ended with $status before its stall: $(cat inner_out)"
        fi
        inner_work=$(find tmp -mindepth 1 -maxdepth 1 -type d | head -1)
        if [[ -n $inner_work ]] && mountpoint -q "$inner_work/fs"; then
            inner_loop=$(findmnt -n -o SOURCE --mountpoint "$inner_work/fs")
            device=$(lsblk -dno MAJ:MIN "$inner_loop" | tr -d ' ')
            grep -qx "$device 4000" "$throttle_file" && break
        fi
        sleep 0.05
    done
    [[ -n $device ]] && grep -qx "$device 4000" "$throttle_file" || die "the throttled case did not reach its stall"
    # Should the guard fail, this case lifts what it left.
    cleanup_steps+=("echo '$device 0' >$throttle_file" "umount -l '$work/$inner_work/fs'" "losetup -d $inner_loop")
    kill -KILL "$inner"
    wait "$inner" 2>/dev/null || true
    local left=
    for ((tries = 0; tries < 100; tries++)); do
        left=
        ! grep -q "^$device " "$throttle_file" || left+=" the throttle"
        ! losetup "$inner_loop" >/dev/null 2>&1 || left+=" the loop device"
        [[ ! -e $inner_work ]] || left+=" the directory"
        [[ -n $left ]] || return 0
        sleep 0.1
    done
    die "10 s after the throttled case was killed, these are left:$left"
}

# A command in a mount namespace of its own, with debugfs at /sys/kernel/debug or without it. Where
# systemd has mounted it already, a second mount there fails, so it is mounted only where it is
# not; it is unmounted, with what is mounted below it, in that namespace alone.
with_debugfs=(unshare -m --propagation private sh -c 'findmnt -n -t debugfs --mountpoint /sys/kernel/debug >/dev/null ||
    mount -t debugfs debugfs /sys/kernel/debug || exit; exec "$@"' sh)
without_debugfs=(unshare -m --propagation private sh -c '! mountpoint -q /sys/kernel/debug ||
    umount -R /sys/kernel/debug || exit; exec "$@"' sh)

throttle() { # RATE
    echo "$throttled $1" >"$throttle_file"
}

drive_sectors() {
    awk '{print $7}' "/sys/block/${loop#/dev/}/stat"
}

# Until the drive has written BYTES since it counted START sectors, for at most some 12 s.
wait_for_drive() { # START BYTES
    local tries
    for ((tries = 0; tries < 600; tries++)); do
        (($(drive_sectors) - $1 >= $2 / 512)) && return 0
        sleep 0.02
    done
}

# With 300 MB of another device's data dirty in the page cache, the backlog is the drive's own where
# debugfs is mounted (in a mount namespace of the run's own): the bdi's columns are filled and never
# above the file, and the summary names it the drive's. Without debugfs (unmounted in a namespace of
# the run's own where it is mounted) it is called the machine's.
case_drive_own_backlog() {
    need_tool unshare util-linux
    grep -qw debugfs /proc/filesystems || skip "the kernel has no debugfs"
    throttled_drive 96M 20000000
    dd if=/dev/zero of="$work/other_device_data" bs=1M count=300 status=none
    cd fs
    run "${with_debugfs[@]}" "$watcher" --no-picture
    [[ $status -eq 0 ]] || die "the run with debugfs failed: $(cat "$err")"
    grep -qE '^  the largest backlog of the drive in the page cache: [0-9.]+ (kB|MB)$' <(unwrapped "$err") ||
        die "the backlog is not called the drive's: $(cat "$err")"
    csv_rows messages.timeline.csv | awk -F, -v file="$total" '
        $14 == "" || $15 == "" { empty = 1 } $14 + $15 > file + 4 * 1048576 { over = $14 + $15 }
        END { if (empty) { print "empty bdi cells"; exit 1 } if (over) { print "a backlog of " over; exit 1 } }' ||
        die "the drive's own backlog is not in the timeline, or above the file"
    # What the bdi's write-back wrote since the run's start: the file, through the page cache,
    # where the bdi counts the benchmark's cgroup (from Linux 6.10, or the root cgroup's before).
    # The kernel reads its per-CPU count without summing it, which may lag by a few pages a CPU.
    local least=$((total - 4 * 1048576))
    ! grep -q "before Linux 6.10 the drive's own backlog is the root cgroup's" <(unwrapped "$err") || least=0
    csv_rows messages.timeline.csv | tail -n 1 |
        awk -F, -v least="$least" -v file="$total" '{ exit !($16 >= least && $16 <= file + 4 * 1048576) }' ||
        die "the bdi wrote '$(csv_rows messages.timeline.csv | tail -n 1 | cut -d, -f16)' bytes of a file of $total"
    rm -f messages messages.timeline.*
    run "${without_debugfs[@]}" "$watcher" --no-picture
    [[ $status -eq 0 ]] || die "the run without debugfs failed: $(cat "$err")"
    grep -qE "^  the largest backlog in the page cache: [0-9.]+ (MB|GB) \(the whole machine's: the drive's own needs /sys/kernel/debug\)$" <(unwrapped "$err") ||
        die "without debugfs the backlog is not called the machine's: $(cat "$err")"
    csv_rows messages.timeline.csv | awk -F, '$14 != "" { exit 1 }' || die "bdi cells without debugfs"
    cd "$work"
    rm -f other_device_data
}

# 30 MB left dirty on the throttled drive's file system just before a run held back before its
# writes: the benchmark's own sync drains it, the summary says so apart and leaves it out of the
# drive's figures, and the drive's wait for write-back after the first write is no stall.
case_backlog_before_the_run() {
    throttled_drive 96M 10000000
    cd fs
    dd if=/dev/zero of=other bs=1M count=30 status=none
    env LD_PRELOAD="$work/shim.so" SHIM_REALTIME=stop "$watcher" --no-picture >"$out" 2>"$err" &
    local watched=$! benchmark
    cleanup_steps+=("kill -9 $watched 2>/dev/null")
    benchmark=$(stopped_benchmark_of "$watched")
    sleep 0.5 # a sample or more after its sync, before the first write
    kill -CONT "$benchmark"
    wait "$watched" || die "the watched run failed: $(cat "$err")"
    grep -qE "^  before the benchmark's first write the drive wrote (2[89]|3[0-9])\.[0-9] MB already waiting" <(unwrapped "$err") ||
        die "the summary does not say what the drive wrote before the first write: $(cat "$err")"
    grep -qE '^  the drive: [0-9.]+ Gbit/s \(([0-9.]+ MB/s|[0-9.]+ kB/s)\) from its first to its last write, 4[89]\.[0-9] MB' <(unwrapped "$err") ||
        die "the drive's figures are not the run's alone: $(cat "$err")"
    ! grep -q 'stalled' "$err" || die "waiting for write-back was called a stall: $(cat "$err")"
}

# The drive stops for 1.5 s (throttled to 4 kB/s) a third of the way in, then goes on: a stall,
# found in the raw samples, said with its length and place, and no "held steady". The throttle
# holds the requests above the drive, where only its bdi's figures show them (debugfs, mounted in
# a mount namespace of the run's own).
case_drive_stalls() {
    need_tool unshare util-linux
    grep -qw debugfs /proc/filesystems || skip "the kernel has no debugfs, without which a throttle's held requests cannot be seen"
    throttled_drive 96M 10000000
    local start
    start=$(drive_sectors)
    cd fs
    "${with_debugfs[@]}" "$watcher" >"$out" 2>"$err" &
    local watched=$!
    wait_for_drive "$start" $((total / 3))
    throttle 4000
    sleep 1.5
    throttle 10000000
    wait "$watched" || die "the watched run failed: $(cat "$err")"
    local line seconds at
    line=$(grep -E 'the drive stalled' "$err") || die "the summary names no stall: $(cat "$err")"
    [[ $line =~ the\ longest\ ([0-9.]+)\ s\ at\ ([0-9.]+)\ MB$ || $line =~ once,\ for\ ([0-9.]+)\ s\ at\ ([0-9.]+)\ MB$ ]] ||
        die "the stall line is '$line'"
    seconds=${BASH_REMATCH[1]} at=${BASH_REMATCH[2]}
    awk -v s="$seconds" -v at="$at" 'BEGIN {exit !(s >= 1.2 && s <= 2.2 && at >= 12 && at <= 24)}' ||
        die "the stall is $seconds s at $at MB; expected about 1.5 s near 16 MB"
    grep -qx '  no slowdown that lasted' "$err" || die "the summary does not set the stall apart: $(cat "$err")"
    ! grep -q 'held steady' "$err" || die "a run with a stall is said to have held steady"
    if command -v gnuplot >/dev/null; then
        grep -qE 'simple_ssd_write_fp: [0-9.e+-]+ Gbit/s, 48.0 MB' messages.timeline.svg || die "the picture's title lacks the figure"
    fi
}

# Another writer fills the drive while the benchmark is stopped before its writes: the summary says
# what the drive wrote before the first write, apart, and the drive's figures are the run's.
case_parallel_writer() {
    need_file_system ext4 mkfs.ext4 e2fsprogs
    [[ -d /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs ]] || skip "needs /dev/shm on tmpfs"
    small_watcher
    local image
    image=$(mktemp /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -f $image")
    truncate -s 96M "$image"
    attach_loop "$image"
    mkfs.ext4 -q -O ^has_journal -E nodiscard,lazy_itable_init=0 "$loop"
    mount_at fs "$loop"
    cd fs
    env LD_PRELOAD="$work/shim.so" SHIM_REALTIME=stop "$work/watcher_dir/$program" >"$out" 2>"$err" &
    local watched=$! benchmark
    cleanup_steps+=("kill -9 $watched 2>/dev/null")
    benchmark=$(stopped_benchmark_of "$watched")
    dd if=/dev/zero of=other bs=1M count=70 conv=fsync status=none
    sleep 0.5 # a sample or more after the other program's data, before the first write
    kill -CONT "$benchmark"
    wait "$watched" || die "the watched run failed: $(cat "$err")"
    # Another program's data, written before the benchmark's first write, is said apart and left
    # out of the drive's figures.
    grep -qE "^  before the benchmark's first write the drive wrote (6[0-9]|7[0-9])\.[0-9] MB already waiting" "$err" ||
        die "the summary does not say what the drive wrote before the first write: $(cat "$err")"
    ! grep -q 'times the file' "$err" || die "the other program's data is counted as the run's: $(cat "$err")"
    grep -qE '^  the drive wrote (1[6-9]|[23][0-9])\.[0-9] MB in ' "$err" || die "the drive's span is not the run's: $(cat "$err")"
}

# Saved runs side by side. Three throttled runs with labels given, and a timeline of the first
# layout: each row's drive rate is its throttle's, one legend entry a run. Four runs without: two
# devices, two sizes and both programs, each labelled by what tells it apart. The CSV, read by a
# CSV reader, holds each run's own JSON's numbers, and the same once the JSONs are gone: every row
# is computed from its timeline as the live run computed it. A file that is not a timeline is
# named, skipped, and makes the status 1.
case_compare_runs() {
    throttled_drive 96M 8000000
    need_tool xmllint libxml2-utils
    need_tool python3 python3
    small_watcher
    cp "$bin_dir/ssd_medium_timed_sync" watcher_dir/simple_ssd_write_fp_timed_sync
    local device=${loop#/dev/} other_image
    other_image=$(mktemp /dev/shm/watch.XXXXXX)
    cleanup_steps+=("rm -f $other_image")
    truncate -s 64M "$other_image"
    attach_loop "$other_image"
    mkfs.ext4 -q -O ^has_journal -E nodiscard,lazy_itable_init=0 "$loop"
    mount_at other "$loop"
    local other_device=${loop#/dev/}
    cd fs
    local rate name
    for name in fast:8000000 medium:4000000 slow:2000000; do
        rate=${name#*:} name=${name%%:*}
        throttle "$rate"
        run "$work/watcher_dir/$program" --timeline "$name.csv" --no-picture
        [[ $status -eq 0 ]] || die "the $name run gave status $status: $(cat "$err")"
    done
    throttle 8000000
    run "$work/watcher_dir/$program" --timed-sync --timeline small-timed.csv --no-picture
    [[ $status -eq 0 ]] || die "the small timed run gave status $status: $(cat "$err")"
    run "$watcher" --timed-sync --timeline big-timed.csv --no-picture
    [[ $status -eq 0 ]] || die "the big timed run gave status $status: $(cat "$err")"
    throttle 0
    (cd ../other && run "$work/watcher_dir/$program" --timeline "$work/fs/elsewhere.csv" --no-picture)
    [[ $status -eq 0 ]] || die "the run on the other device gave status $status: $(cat "$err")"
    { echo seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes; csv_rows slow.csv | cut -d, -f1-5; } >earlier.csv
    run "$watcher" --compare fast.csv medium.csv slow.csv earlier.csv --label fast --label medium --label slow \
        --label earlier --picture cmp.svg
    [[ $status -eq 0 ]] || die "--compare gave status $status: $(cat "$err")"
    grep -qE '^run +device .* +figure +drive +stalls .*limited by$' "$out" &&
        grep -qE '^ +(GB +)?Gbit/s +Gbit/s .*%$' "$out" ||
        die "the table has no heading of names over units: $(cat "$out")"
    [[ -z $(awk 'length > 120' "$out") ]] || die "the table is wider than 120 columns: $(cat "$out")"
    cp "$out" labelled.txt
    run "$watcher" --compare fast.csv medium.csv slow.csv earlier.csv --label fast --label medium --label slow \
        --label earlier --picture cmp.svg --csv
    local expected row drive
    for row in fast:64e6 medium:32e6 slow:16e6 earlier:16e6; do
        expected=${row#*:} name=${row%%:*}
        drive=$(python3 -c 'import csv, sys; print(*[r["drive_span_bits_per_second"] for r in csv.DictReader(sys.stdin) if r["run"] == sys.argv[1]])' "$name" <"$out")
        awk -v d="$drive" -v e="$expected" 'BEGIN {exit !(d >= e * 0.75 && d <= e * 1.25)}' ||
            die "the $name run's drive is '$drive' bit/s, expected about $expected: $(cat labelled.txt "$out")"
    done
    xmllint --noout cmp.svg || die "the comparison's picture is not well formed"
    for name in fast medium slow earlier; do
        [[ $(grep -c ">$name<" cmp.svg) -eq 1 ]] || die "the picture has not one legend entry for $name"
    done

    run "$watcher" --compare fast.csv big-timed.csv elsewhere.csv small-timed.csv --picture four.svg
    [[ $status -eq 0 ]] || die "--compare of four runs gave status $status: $(cat "$err")"
    for row in "fast:$device 16 MB" "big-timed:$device 48 MB timed-sync" "elsewhere:$other_device 16 MB" \
        "small-timed:$device 16 MB timed-sync"; do
        name=${row%%:*} expected=${row#*:}
        grep -qE "^$expected( |$)" "$out" || die "the $name run is not labelled '$expected': $(cat "$out")"
        [[ $(grep -c ">$expected<" four.svg) -eq 1 ]] || die "the picture has no legend entry '$expected'"
    done
    grep -qE "^all runs: $(hostname), Linux $(uname -r), ext4" "$out" || die "no line of what all runs share: $(cat "$out")"
    # The labels name the device, the size and the program: no column repeats them.
    ! grep -qE '^run +(.* )?(device|size|program)( |$)' "$out" || die "a column repeats the labels: $(cat "$out")"
    run "$watcher" --compare fast.csv slow.csv --label one
    [[ $status -eq 2 ]] && grep -qx 'simple_ssd_write_fp_watch: 2 files but 1 --label' "$err" ||
        die "a wrong count of labels gave status $status: $(cat "$err")"
    # A picture named as one of the compared runs' files would replace it: refused, the file kept.
    ln -s slow.json slow-link.json
    local kept
    for kept in fast.csv slow-link.json; do
        cp -L "$kept" before
        run "$watcher" --compare fast.csv slow.csv --picture "$kept"
        [[ $status -eq 2 ]] && grep -q "^simple_ssd_write_fp_watch: the picture \"$kept\" would replace \"[a-z]*\.[a-z]*\", of a compared run: refusing$" "$err" ||
            die "--picture $kept gave status $status: $(cat "$err")"
        cmp -s before "$kept" && [[ ! -s $out ]] || die "--picture $kept changed the file or wrote a table"
    done
    rm slow-link.json before

    run "$watcher" --compare fast.csv big-timed.csv elsewhere.csv small-timed.csv --csv --picture csv.svg
    [[ $status -eq 0 ]] || die "--compare --csv gave status $status: $(cat "$err")"
    cp "$out" with-json.csv
    python3 "$tests_dir/compare_csv.py" with-json.csv facts || die "the CSV is not each run's JSON"
    mkdir saved && mv ./*.json saved/
    run "$watcher" --compare fast.csv big-timed.csv elsewhere.csv small-timed.csv --csv --picture csv.svg
    [[ $status -eq 0 ]] || die "--compare --csv without JSONs gave status $status: $(cat "$err")"
    cp "$out" without-json.csv
    python3 "$tests_dir/compare_csv.py" without-json.csv saved || die "without the JSONs, the rows are not theirs"

    printf 'not a timeline\n' >bad.csv
    run "$watcher" --compare fast.csv bad.csv --picture partial.svg
    [[ $status -eq 1 ]] || die "--compare with a bad file gave status $status"
    grep -qx 'simple_ssd_write_fp_watch: "bad.csv" line 1: not a timeline written by simple_ssd_write_fp_watch; skipped' "$err" ||
        die "the bad file was not named: $(cat "$err")"
    [[ $(wc -l <"$out") -eq 3 && -s partial.svg ]] || die "the good file was not compared: $(cat "$out")"

    # A stacked device's drives' timeline beside a run that cannot be read: the run is compared
    # without its drives, and that is said.
    printf 'not a drives timeline\n' >fast.drives.csv
    run "$watcher" --compare fast.csv slow.csv --picture drives.svg
    [[ $status -eq 1 ]] || die "--compare with an unreadable drives' timeline gave status $status"
    grep -qx "simple_ssd_write_fp_watch: \"fast.drives.csv\" line 1: not a drives' timeline written by simple_ssd_write_fp_watch; its drives are left out of what limited it" "$err" ||
        die "the drives' timeline was not named: $(cat "$err")"
    [[ $(grep -c -e '^fast\.csv ' -e '^slow\.csv ' "$out") -eq 2 ]] || die "the runs were not both compared: $(cat "$out")"
    rm fast.drives.csv
}

# The picture of a throttled run where the drive began just before the writes ended, and fell
# later: every mark labelled, no label on another, on a tick's or on the legend; the program's start,
# cut off, named with its peak in the legend.
case_picture_marks_apart() {
    need_tool gnuplot gnuplot-nox
    python3 - <<'PY' || die "cannot write the timeline"
with open("close.csv", "w") as f:
    f.write("seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes\n")
    for i in range(116):
        t = i / 10
        handed = int(min(48e6, 40e6 * t)) + 4096
        drive = int(min(48e6, 10e6 * max(0, t - 1) if t <= 3.4 else 24e6 + 3e6 * (t - 3.4)))
        f.write(f"{t:.3f},{handed},{drive},{max(0, handed - drive)},0\n")
PY
    run "$watcher" --from close.csv
    [[ $status -eq 0 ]] || die "--from gave status $status: $(cat "$err")"
    [[ $(unwrapped "$err") =~ at\ ([0-9.]+\ MB),\ [0-9.]+\ s\ in,\ the\ drive\ fell\ from\ ([0-9.]+)\ to\ ([0-9.]+)\ Gbit/s ]] ||
        die "the summary names no fall: $(cat "$err")"
    python3 "$tests_dir/svg_labels.py" close.svg "the drive begins" "writes end" "on the drive" \
        "fell at ${BASH_REMATCH[1]}" "${BASH_REMATCH[2]} Gbit/s before" "${BASH_REMATCH[3]} Gbit/s after" \
        "the program, up to 0.32 Gbit/s ↑" "the drive" "backlog (right axis)" ||
        die "the marks' labels are not all there, or touch"
}

# A run at 30 MB/s beside one at 3 GB/s: the rates are on a logarithmic axis with labelled
# decades, and both curves lie inside the top panel's plot area, the slow one well off its floor.
case_compare_log_axis() {
    need_tool gnuplot gnuplot-nox
    python3 - <<'PY' || die "cannot write the timelines"
for name, rate, seconds in (("slow", 30e6, 20), ("fast", 3e9, 4)):
    with open(name + ".csv", "w") as f:
        f.write("seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes\n")
        for i in range(int(seconds * 10) + 11):
            t = i / 10
            done = int(rate * min(max(t - 0.5, 0), seconds))
            f.write(f"{t:.3f},{done + 4096},{done},0,0\n")
PY
    run "$watcher" --compare slow.csv fast.csv --picture both.svg
    [[ $status -eq 0 ]] || die "--compare gave status $status: $(cat "$err")"
    python3 - both.svg <<'PY' || die "the picture does not show both runs on a logarithmic axis"
import re, sys
svg = open(sys.argv[1]).read()
border = re.search(r"d='M([\d.]+),([\d.]+) L\1,([\d.]+) L([\d.]+),\3 L\4,\2 L\1,\2 Z", svg)
left, top, bottom, right = (float(border.group(i)) for i in (1, 2, 3, 4))
panel = svg[border.end():svg.find("Z", border.end() + 10)]
curves = {}
for colour, d in re.findall(r"<path stroke='(rgb\([^)]*\))'[^>]*?\sd='([^']*)'", panel):  # dashes or not
    pieces = [p for p in d.split("M") if p.strip()][1:]  # the first is the legend's sample
    curves.setdefault(colour, []).extend(
        (float(x), float(y)) for p in pieces for x, y in re.findall(r"([\d.]+),([\d.]+)", p))
if len(curves) != 2:
    sys.exit(f"expected two curves in the top panel, found {sorted(curves)}")
for colour, points in curves.items():
    outside = [p for p in points if not (left - 0.5 <= p[0] <= right + 0.5 and top - 0.5 <= p[1] <= bottom + 0.5)]
    if not points or outside:
        sys.exit(f"the curve {colour} has points outside the plot area {left, top, right, bottom}: {outside[:3]}")
    lowest = max(y for x, y in points[1:])
    if bottom - lowest < 0.1 * (bottom - top):
        sys.exit(f"the curve {colour} lies on the axis: {lowest} against {bottom}")
labels = re.findall(r"text-anchor=\"end\">\s*<text>([^<]*)</text>", svg[:border.end()])
for decade in ("0.01", "0.1", "1", "10"):
    if decade not in labels:
        sys.exit(f"no decade {decade} on the rate axis: {labels}")
PY
}

# Repeated runs: each line on standard output as the benchmark printed it, each timeline numbered,
# one line a run on standard error, then the medians and one picture of them all.
case_repeat_runs() {
    run "$watcher" --repeat 3 --prometheus repeat.prom
    [[ $status -eq 0 ]] || die "--repeat 3 gave status $status: $(cat "$err")"
    grep -qE '^simple_ssd_write_fp_repeat_runs\{.*\} 3$' repeat.prom && grep -q '^simple_ssd_write_fp_repeat_median_figure_bytes_per_second{' repeat.prom ||
        die "the Prometheus file does not hold the repetition's medians: $(cat repeat.prom)"
    [[ $(wc -l <"$out") -eq 3 ]] && ! grep -qvE '^[0-9.e+-]+$' "$out" || die "standard output is not three figures: $(cat "$out")"
    local i
    for i in 1 2 3; do
        [[ -s messages.timeline.$i.csv && -s messages.timeline.$i.json ]] || die "no timeline $i"
        grep -q "^simple_ssd_write_fp_watch: run $i of 3: wrote 48.0 MB in " "$err" || die "no line for run $i: $(cat "$err")"
    done
    grep -qE "^simple_ssd_write_fp_watch: the benchmark's figure: median [0-9.e+-]+ Gbit/s over 3 runs \([0-9.e+-]+ to [0-9.e+-]+; spread [0-9]+%\)$" <(unwrapped "$err") ||
        die "no median line: $(cat "$err")"
    if command -v gnuplot >/dev/null; then
        [[ -s messages.compare.svg ]] || die "no picture of the runs"
    fi
    # A failing run ends the repetition there: one run's line, its status, no second run.
    pictures_are_xml
    rm -f messages*
    run env LD_PRELOAD="$work/shim.so" SHIM_FDATASYNC=EIO "$watcher" --repeat 3 --no-picture
    [[ $status -eq 1 ]] || die "a failing --repeat gave status $status"
    [[ $(grep -c ': run [0-9] of 3: ' "$err") -eq 1 ]] || die "the repetition went on after a failing run: $(cat "$err")"
    grep -q '^simple_ssd_write_fp_watch: run 1 of 3: the benchmark failed after' "$err" || die "no line for the failed run: $(cat "$err")"
    [[ ! -e messages.timeline.2.csv ]] || die "a second run was made"
    local arguments
    for arguments in "--repeat 0" "--repeat 101" "--repeat 2 --from messages.timeline.1.csv" \
        "--repeat 2 --compare messages.timeline.1.csv messages.timeline.2.csv" "--compare messages.timeline.1.csv" \
        "--csv"; do
        run "$watcher" $arguments
        [[ $status -eq 2 ]] || die "'$arguments' gave status $status, expected 2"
    done
}

# The drive's temperature beside its rate, from a sensor faked in a mount namespace of the run's
# own: a directory bound over /sys/class whose hwmon0 is the loop device's. Raised above its
# warning threshold just as the throttle drops the rate, it is named with the fall; held steady
# through the same fall, it is said not to be the cause. The CSV's drive_celsius follows the file.
case_drive_heat() {
    throttled_drive 96M 10000000
    need_root "for a mount namespace"
    need_tool unshare util-linux
    local sensor=$work/class/hwmon/hwmon0 start
    mkdir -p "$sensor"
    ln -s "$(readlink -f "/sys/dev/block/$throttled")" "$sensor/device"
    echo nvme >"$sensor/name"
    echo 80000 >"$sensor/temp1_max"
    echo 85000 >"$sensor/temp1_crit"
    local hot later
    for hot in 81000 47000; do
        echo 45000 >"$sensor/temp1_input"
        throttle 10000000
        rm -f fs/messages
        sync -f fs
        start=$(drive_sectors)
        unshare -m sh -c 'mount --bind "$1" /sys/class && cd "$2" && exec "$3"' sh "$work/class" "$work/fs" "$watcher" \
            >"$out" 2>"$err" &
        local watched=$!
        wait_for_drive "$start" $((total / 2))
        throttle 3000000
        echo "$hot" >"$sensor/temp1_input"
        wait "$watched" || die "the watched run failed: $(cat "$err")"
        grep -qE '^  at [0-9.]+ MB, [0-9.]+ s in, the drive fell from' "$err" || die "the run did not fall: $(cat "$err")"
        if [[ $hot == 81000 ]]; then
            grep -qx "  the drive's temperature: 45 to 81 °C (warning 80 °C, critical 85 °C)" "$err" ||
                die "the summary does not give the temperature's range: $(cat "$err")"
            grep -qE '^  the fall at [0-9.]+ MB came as the drive reached 81 °C, above its warning temperature of 80 °C: it is likely throttling itself$' <(unwrapped "$err") ||
                die "the summary does not name the heat with the fall: $(cat "$err")"
            csv_rows fs/messages.timeline.csv | awk -F, '$7 != "" {print $1, $7}' >"$work/celsius"
            [[ $(head -1 "$work/celsius" | cut -d' ' -f2) == 45.0 && $(tail -1 "$work/celsius" | cut -d' ' -f2) == 81.0 ]] ||
                die "the timeline's drive_celsius does not follow the sensor: $(cat "$work/celsius")"
            later=$(awk 'NR > 1 && $1 - last < 0.9 {bad = 1} {last = $1} END {print bad + 0}' "$work/celsius")
            [[ $later == 0 ]] || die "the temperature was read more than once a second"
            if command -v jq >/dev/null; then
                jq -e '.temperature_verdict == "likely throttling itself" and .temperature_highest_celsius == 81
                    and .temperature_warning_celsius == 80 and .temperature_critical_celsius == 85
                    and .temperature_sensor == "nvme"' fs/messages.timeline.json >/dev/null ||
                    die "the JSON does not give the heat: $(cat fs/messages.timeline.json)"
            fi
            # Four panels, and the warning's mark beside the fall's: no label on another.
            if command -v gnuplot >/dev/null; then
                python3 "$tests_dir/svg_labels.py" fs/messages.timeline.svg "warning temperature" "writes end" \
                    "The drive's temperature" || die "the picture's labels are not all there, or touch"
            fi
        else
            grep -qx "  its temperature held at 45-47 °C: heat is unlikely to be the cause" "$err" ||
                die "the summary does not rule the heat out: $(cat "$err")"
        fi
    done
}

# Stacked devices, made for the case with names of their own ($$), so that two copies of the
# suite can run side by side; each is removed before its loop devices on every exit.
need_device_mapper() {
    need_loop_devices
    need_tool dmsetup dmsetup
    need_tool jq jq
    [[ -e /dev/mapper/control ]] || modprobe dm_mod 2>/dev/null || true
    dmsetup version >/dev/null 2>&1 || skip "the kernel has no device-mapper (dm_mod)"
}

linear_device() { # NAME DEVICE: a dm-linear device over all of DEVICE, at /dev/mapper/NAME
    local sectors
    sectors=$(blockdev --getsz "$2")
    dmsetup create --noudevsync "$1" --table "0 $sectors linear $2 0" || skip "cannot make a dm-linear device"
    cleanup_steps+=("dmsetup remove --noudevsync --retry $1")
    [[ -b /dev/mapper/$1 ]] || dmsetup mknodes "$1"
}

# An image of 48 MB with a partition table of two partitions, of 8 MB and the rest.
two_partitions() { # IMAGE
    truncate -s 48M "$1"
    printf 'label: dos\n,8M\n,\n' | sfdisk --quiet "$1" >/dev/null || die "sfdisk cannot partition $1"
}

kernel_name() { # DEVICE: the kernel's name of a block device (dm-0 of /dev/mapper/vg0-data)
    basename "$(readlink -f "/sys/dev/block/$((0x$(stat -L -c %t "$1"))):$((0x$(stat -L -c %T "$1")))")"
}

sectors_written() { # NAME: of /sys/class/block/NAME/stat
    awk '{print $7}' "/sys/class/block/$1/stat"
}

disk_of() { # NAME: the block device itself, or a partition's disk
    local place
    place=$(readlink -f "/sys/class/block/$1")
    [[ ! -e $place/partition ]] || place=${place%/*}
    basename "$place"
}

# A watched run of 16 MB into the block device DEVICE (through a link named messages), in a
# directory of its own; each NAME=SECTORS-BEFORE of the drives' counted devices checked against
# the drives' timeline's last count of it.
watched_stack_run() { # DIR DEVICE COUNTED...
    local dir=$1 device=$2 counted before=() i=0 last bytes
    mkdir "$dir"
    ln -s "$device" "$dir/messages"
    for counted in "${@:3}"; do
        before+=("$(sectors_written "$counted")")
    done
    cd "$dir"
    run "$work/watcher_dir/$program" --no-picture --prometheus "$work/$dir/run.prom"
    [[ $status -eq 0 ]] || die "the run on $device gave status $status"
    [[ -s messages.timeline.drives.csv ]] || die "no drives' timeline beside the timeline: $(ls)"
    grep -qx "  the drives' timeline: messages.timeline.drives.csv" "$err" || die "the summary does not name the drives' timeline"
    for counted in "${@:3}"; do
        bytes=$((($(sectors_written "$counted") - before[i]) * 512))
        last=$(awk -F, -v d="/dev/$counted" '$2 == d {b = $3} END {print b}' messages.timeline.drives.csv)
        [[ -n $last ]] && ((last >= 16000000 * 9 / 10)) || die "the drives' timeline ends $counted at '$last' bytes for a 16 MB run"
        awk -v a="$last" -v b="$bytes" 'BEGIN {exit !(a >= b * 0.9 && a <= b * 1.1)}' ||
            die "the drives' timeline ends $counted at $last bytes, its stat file counted $bytes"
        unwrapped "$err" | grep -qE "^  drive $counted( of [a-z0-9]+)?( \(the partition's counts: the disk has others\))?: " ||
            die "no summary line for $counted: $(cat "$err")"
        grep -q "drive=\"/dev/$(disk_of "$counted")\"" run.prom || die "no Prometheus series for $counted: $(cat run.prom)"
        i=$((i + 1))
    done
    if command -v promtool >/dev/null; then
        promtool check metrics <run.prom >"$work/lint" 2>&1 && [[ ! -s $work/lint ]] ||
            die "promtool refuses the stacked device's file: $(cat "$work/lint")"
    fi
    cd "$work"
}

# dm-linear over a whole loop device: named through dm/name, on the drive under it, whose counts
# are checked against its stat file.
case_stacked_dm() {
    need_device_mapper
    small_watcher
    truncate -s 32M whole.img
    attach_loop whole.img
    local whole=${loop#/dev/} name=ssd_watch_$$_linear
    linear_device "$name" "$loop"
    local dm
    dm=$(kernel_name "/dev/mapper/$name")
    watched_stack_run over_loop "/dev/mapper/$name" "$whole"
    grep -qx "  measured: /dev/$dm ($name, 33.6 MB) on $whole, 33.6 MB" "$err" ||
        die "the summary does not name the device and its drive: $(cat "$err")"
    jq -e --arg dm "/dev/$dm" --arg name "$name" --arg drive "/dev/$whole" '.device == $dm and
        .device_stack == "dm" and .device_stack_name == $name and (.drives | length) == 1 and
        .drives[0].device == $drive and .drives[0].counted == $drive and .drives[0].bytes >= 15000000 and
        (.files | index("messages.timeline.drives.csv")) != null' over_loop/messages.timeline.json >/dev/null ||
        die "the JSON does not list the drive: $(cat over_loop/messages.timeline.json)"
}

# dm-linear over the second partition of a partitioned loop device (losetup -P), whose disk has
# another: the drive is the disk, its counts the partition's, and that is said.
case_stacked_dm_on_partition() {
    need_device_mapper
    need_tool sfdisk fdisk
    small_watcher
    two_partitions parted.img
    attach_loop parted.img -P
    local disk=${loop#/dev/} tries
    for ((tries = 0; tries < 50; tries++)); do
        [[ -e /sys/class/block/${disk}p2 ]] && break
        sleep 0.1
    done
    [[ -e /sys/class/block/${disk}p2 ]] || skip "the kernel found no partitions on a partitioned loop device (losetup -P)"
    local partition_name=ssd_watch_$$_partition
    linear_device "$partition_name" "/dev/${disk}p2"
    watched_stack_run over_partition "/dev/mapper/$partition_name" "${disk}p2"
    unwrapped "$err" | grep -q "^  drive ${disk}p2 of $disk (the partition's counts: the disk has others): " ||
        die "the summary does not say the partition's counts are taken: $(cat "$err")"
    jq -e --arg disk "/dev/$disk" --arg counted "/dev/${disk}p2" '.drives[0].device == $disk and
        .drives[0].counted == $counted' over_partition/messages.timeline.json >/dev/null ||
        die "the JSON does not give the disk and the partition counted: $(cat over_partition/messages.timeline.json)"
}

# md RAID1 over two loop devices, made clean (a resync would be another writer): both drives
# named, each with the whole data, and the copies said rather than counted as more than the file.
case_stacked_raid1() {
    need_loop_devices
    need_tool mdadm mdadm
    need_tool jq jq
    modprobe raid1 2>/dev/null || true
    grep -qs raid1 /proc/mdstat || skip "the kernel has no md RAID1 (module raid1)"
    small_watcher
    local members=() i
    for i in 1 2; do
        truncate -s 32M "member$i.img"
        attach_loop "member$i.img"
        members+=("$loop")
    done
    local array=/dev/md/ssd_watch_$$
    mdadm --create "$array" --level=1 --raid-devices=2 --metadata=1.2 --assume-clean --run --quiet \
        --homehost=any "${members[@]}" </dev/null || skip "mdadm cannot make a RAID1 of loop devices"
    cleanup_steps+=("mdadm --stop $array >/dev/null 2>&1")
    local md
    md=$(kernel_name "$array")
    cleanup_steps+=("mdadm --stop /dev/$md >/dev/null 2>&1" "rm -f $array")
    watched_stack_run raid "$array" "${members[0]#/dev/}" "${members[1]#/dev/}"
    grep -qE "^  measured: /dev/$md \(ssd_watch_$$, raid1, [0-9.]+ MB\) on ${members[0]#/dev/} \([0-9.]+ MB\) and ${members[1]#/dev/} \([0-9.]+ MB\)$" "$err" ||
        die "the summary does not name the array and its drives: $(cat "$err")"
    grep -q "^  a RAID1 writes every byte to each of its drives" "$err" || die "the summary does not say RAID1 copies: $(cat "$err")"
    ! grep -q "times the file" "$err" || die "the copies are called more written than the file: $(cat "$err")"
    jq -e --arg md "/dev/$md" --arg name "ssd_watch_$$" '.device == $md and .device_stack == "md" and
        .device_stack_name == $name and .device_raid_level == "raid1" and
        (.drives | length) == 2 and all(.drives[]; .bytes >= 15000000)' raid/messages.timeline.json >/dev/null ||
        die "the JSON does not list both drives with the whole data: $(cat raid/messages.timeline.json)"
    # Read again from the timelines, each drive has its line and its curve again.
    (cd raid && run "$work/watcher_dir/$program" --from messages.timeline.csv)
    [[ $status -eq 0 || ($status -eq 1 && ! -x $(command -v gnuplot)) ]] ||
        die "--from of the RAID's timeline gave status $status: $(cat "$err")"
    for i in 0 1; do
        unwrapped "$err" | grep -q "^  drive ${members[i]#/dev/}: wrote 16.0 MB" || die "--from does not give ${members[i]}'s line: $(cat "$err")"
        ! command -v gnuplot >/dev/null || grep -q ">${members[i]#/dev/}<" raid/messages.timeline.svg ||
            die "the picture has no curve of ${members[i]}"
    done
    grep -q "^  a RAID1 writes every byte to each of its drives" "$err" || die "--from does not say RAID1 copies: $(cat "$err")"
}

# ---- The sampler's own case (the sampler's, apart from the cases above) ----
# The benchmark's state is sampled every 10 ms whatever the interval: a run held by a slow reader
# of "messages" for some seconds has about 100 state samples a second of run in its timeline, of
# which the waits name where the kernel held it (a pipe's write), and --from reads it back.
case_program_state_sampled() {
    slow_reader
    run "$watcher" --no-picture --timeline t.csv
    [[ $status -eq 0 ]] || die "status $status: $(cat "$err")"
    local last
    last=$(awk -F, 'NR == 1 {for (c = 1; c <= NF; c++) at[$c] = c; next}
        {seconds = $at["seconds"]; samples = $at["program_samples"]; waits = $at["program_waits"]}
        END {print seconds, samples, waits}' t.csv)
    read -r seconds samples waits <<<"$last"
    [[ -n $samples ]] || die "the timeline has no program_samples: $(head -2 t.csv)"
    awk -v s="$seconds" -v n="$samples" 'BEGIN {exit !(s > 1 && n >= 85 * s)}' ||
        die "$samples state samples in $seconds s of run: fewer than 85 a second"
    grep -qE '(^| )[A-Za-z_][A-Za-z0-9_.]*:[0-9]+( |$)' <<<"$waits" || die "no wait named in the last row: '$waits'"
    run "$watcher" --from t.csv --no-picture
    [[ $status -eq 0 ]] || die "--from t.csv gave status $status: $(cat "$err")"
}

# Every picture a case drew is XML, read by a parser: gnuplot escapes some of a text's characters
# and not others. Files that are not pictures (a case's stand-ins) do not begin as one.
pictures_are_xml() {
    command -v xmllint >/dev/null || return 0
    local svg
    while IFS= read -r -d '' svg; do
        [[ $(head -c 5 "$svg") == '<?xml' ]] || continue
        xmllint --noout "$svg" 2>"$work/xmllint_err" || die "the picture $svg is not well formed: $(cat "$work/xmllint_err")"
    done < <(find "$work" -name '*.svg' -type f -print0)
}

"case_$case_name"
pictures_are_xml
