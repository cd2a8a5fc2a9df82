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

# The sampler's FIELD (jq's expression on its JSON) holds TEST (awk's, on v): the scenario's
# condition, shown by the kernel's own counters.
expect_sampled() { # EXPRESSION TEST WHAT
    local value
    value=$(jq -r "$1" "$sampled")
    awk -v v="$value" "BEGIN { exit !($2) }" ||
        die "$scenario: the kernel's counters do not show $3: $1 is $value ($(cat "$sampled"))"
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

# The watcher's JSON holds EXPRESSION (jq's, on the JSON, with $s the sampler's).
expect_judged() { # EXPRESSION
    jq -e --slurpfile s "$sampled" "$1" "$json" >/dev/null ||
        die "$scenario: the watcher's JSON does not hold $1: $(jq -c '{limited_by, limited_by_evidence, program_time,
            drive_read_bytes, figure_drive_share, throttle_bytes_per_second}' "$json")"
}

# limited_by names LIMIT.
expect_limited_by() { # LIMIT
    expect_judged "(.limited_by | index(\"$1\")) != null"
}

# The program's time in the summary: its line, shares in per cent.
expect_program_time_line() {
    expect_summary "$err" "^  the program's time: on a CPU [0-9]+%"
}

# The end of the case: skipped where the watcher could not be checked.
scenarios_done() {
    if [[ -n $watcher_checks_skipped ]]; then
        skip "the watcher does not give program_time yet (not checked:$watcher_checks_skipped); each scenario's condition was shown"
    fi
}
