# What the lab's cases of what limited a run share, sourced after guest.sh: one NVMe drive (QEMU's
# d0) under ext4, scenarios run one after another in the one guest, each a watched run beside the
# lab's own sampler (sampler.py), whose reading of the kernel's counters shows the scenario's
# condition was there, whatever the watcher makes of it. Then the watcher's JSON and summary are
# checked against it, where the watcher gives the program's time (`program_time`); where it does
# not yet, the case ends skipping (77), once every scenario's own condition has been shown.
load_modules nvme ext4
wait_for_block nvme0n1
drive_dev=$(cat /sys/class/block/nvme0n1/dev)
lab_watcher bench
file_system_on ext4 nvme0n1 fs
fs=$PWD/fs
watcher_checks_skipped=

# The guest's own dirty thresholds, to set again after a scenario that changed them.
dirty_defaults=$(sysctl -n vm.dirty_ratio vm.dirty_background_ratio | tr '\n' ' ')
default_dirty() {
    read -r ratio background <<<"$dirty_defaults"
    sysctl -q vm.dirty_ratio="$ratio" vm.dirty_background_ratio="$background"
}
# The dirty thresholds in bytes: write-back starts at BACKGROUND, a writer is held near LIMIT.
dirty_bytes() { # LIMIT BACKGROUND
    sysctl -q vm.dirty_bytes="$1" vm.dirty_background_bytes="$2"
}

# A watched run of the scenario NAME in fs/NAME, beside the sampler: COMMAND (taskset, a cgroup's
# entry) comes before the watcher; the array sampler_prefix before the sampler (taskset, to keep it
# off the benchmark's CPU) and sampler_options after its file names (--cpu-stat FILE for a
# cgroup's CPU quota), both emptied after the run. After it, `json`, `err` and `sampled` (the
# sampler's JSON) are the run's, and the file it wrote is removed, for the next one's room.
sampler_prefix=()
sampler_options=()
scenario_run() { # NAME [COMMAND...]
    local name=$1
    shift
    mkdir "$fs/$name"
    cd "$fs/$name"
    scenario=$name
    sampled=$work/$name.sampled.json
    out=$work/$name.out err=$work/$name.err
    sectors_before=$(sectors_written nvme0n1)
    local started
    started=$(date +%s.%N)
    set +e
    "${sampler_prefix[@]}" python3 "$source_dir/tests/lab/sampler.py" nvme0n1 "$sampled" "$out" "$err" "${sampler_options[@]}" -- \
        "$@" "$watcher" --no-picture --prometheus "$work/$name.prom"
    status=$?
    set -e
    sampler_prefix=() sampler_options=()
    echo "lab: $name: the watched run took $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')"
    json=$PWD/messages.timeline.json
    echo "--- the watcher's summary ($name):"
    cat "$err"
    [[ ! -f $json ]] || echo "--- the watcher's judgement ($name): $(jq -c '{limited_by, limited_by_evidence,
        program_time, drive_read_bytes, figure_drive_share, throttle_bytes_per_second}' "$json")"
    [[ $status -eq 0 ]] || die "$name: the watched run gave status $status"
    rm -f messages
    cd "$fs"
}

# Which of the jq EXPRESSIONs, on the JSON FILE with $s the sampler's, do not hold: their indices
# from 0, in one jq (each program's start is slow under TCG).
failing() { # FILE EXPRESSION...
    local file=$1 program="[" expression
    shift
    for expression in "$@"; do
        program+="(($expression) == true),"
    done
    program="${program%,}] | to_entries[] | select(.value | not) | .key"
    jq -r --slurpfile s "$sampled" "$program" "$file" || die "$scenario: jq could not check $file: $*"
}

# The scenario's condition, shown by the kernel's own counters: each jq EXPRESSION holds of the
# sampler's JSON, with WHAT it shows.
expect_sampled() { # EXPRESSION WHAT [EXPRESSION WHAT...]
    local expressions=() whats=() index
    while (($#)); do
        expressions+=("$1") whats+=("$2")
        shift 2
    done
    for index in $(failing "$sampled" "${expressions[@]}"); do
        die "$scenario: the kernel's counters do not show ${whats[index]}: ${expressions[index]} does not hold: $(jq -c . "$sampled")"
    done
}

# Whether the watcher gives what the new judgement's checks need; where it does not, they wait.
watcher_judges() {
    if jq -e 'has("program_time")' "$json" >/dev/null; then
        return 0
    fi
    echo "lab: $scenario: the watcher does not give program_time yet: its verdict is not checked"
    watcher_checks_skipped+=" $scenario"
    return 1
}

# The watcher's JSON holds each jq EXPRESSION (with $s the sampler's JSON).
expect_judged() { # EXPRESSION...
    local index
    for index in $(failing "$json" "$@"); do
        die "$scenario: the watcher's JSON does not hold ${*:index+1:1}: $(jq -c '{limited_by, limited_by_evidence,
            program_time, drive_read_bytes, figure_drive_share, throttle_bytes_per_second}' "$json")"
    done
}

# The summary (unwrapped once) holds a line like each extended REGEX.
expect_lines() { # REGEX...
    local regex
    [[ -f $err.unwrapped ]] || unwrapped "$err" >"$err.unwrapped"
    for regex in "$@"; do
        grep -qE "$regex" "$err.unwrapped" || die "$scenario: the summary has no line like '$regex': $(cat "$err")"
    done
}

# The end of the case: skipped where the watcher could not be checked.
scenarios_done() {
    if [[ -n $watcher_checks_skipped ]]; then
        skip "the watcher does not give program_time yet (not checked:$watcher_checks_skipped); each scenario's condition was shown"
    fi
}
