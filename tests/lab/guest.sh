# What the lab's cases share, in the guest: the black-box fixtures (a fresh directory, cleanup,
# die, skip, run), the guest's modules, the drives' own counters, QEMU's monitor, and the watcher
# beside a benchmark of 200 writes of 1000000 bytes. Sourced by tests/lab/guest/NAME.sh, run as
# NAME.sh CASE BIN_DIR SOURCE_DIR.
case_name=$1
bin_dir=$2
source_dir=$3
variant=lab
program=simple_ssd_write_fp_watch
total=200000000
lab_dir=/tmp/lab
source "$source_dir/tests/fixtures.sh"
lab_started=$(date +%s.%N)
cleanup_steps+=('awk -v s="$lab_started" -v e="$(date +%s.%N)" "BEGIN { printf \"%.1f\n\", e - s }" >$lab_dir/seconds')

# The guest's kernel's modules, from the host's /lib/modules.
load_modules() { # MODULE...
    local module
    for module in "$@"; do
        modprobe "$module" || die "cannot load the module $module into $(uname -r)"
    done
}

# The drive the kernel named NAME (nvme0n1, sda, vda) once it has appeared, for at most 10 s.
wait_for_block() { # NAME
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        [[ -e /sys/class/block/$1 && -b /dev/$1 ]] && return 0
        sleep 0.05
    done
    die "no /dev/$1 in the guest: $(ls /sys/class/block)"
}

sectors_written() { # NAME: the drive's own count, from its stat file
    awk '{ print $7 }' "/sys/class/block/$1/stat"
}

# Sends one QMP command (JSON) to QEMU through the host's relay, and waits for its reply; a reply
# with an error fails the case. The requests are numbered by the files already there, so that a
# subshell's count is not lost.
qmp() { # JSON
    local request tries
    request=$lab_dir/qmp-$(find "$lab_dir" -maxdepth 1 -name 'qmp-*.json' | wc -l)
    echo "$1" >"$request.tmp"
    mv "$request.tmp" "$request.json"
    for ((tries = 0; tries < 500; tries++)); do
        [[ -f $request.reply ]] && break
        sleep 0.01
    done
    [[ -f $request.reply ]] || die "QEMU did not answer $1"
    ! grep -q '"error"' "$request.reply" || die "QEMU refused $1: $(cat "$request.reply")"
}

# The throttle of the drive whose -drive id is ID: BYTES a second written, nothing else limited
# (QEMU takes all six fields; 0 is no limit).
set_write_rate() { # ID BYTES
    qmp "{\"execute\": \"block_set_io_throttle\", \"arguments\": {\"device\": \"$1\", \"bps\": 0,
        \"bps_rd\": 0, \"bps_wr\": $2, \"iops\": 0, \"iops_rd\": 0, \"iops_wr\": 0}}"
}

# The watcher beside the 200 MB benchmark, or with "small" the watcher's cases' 48 MB one, in
# DIR (made): $watcher runs it there.
lab_watcher() { # DIR [small]
    mkdir -p "$1"
    cp "$bin_dir/watch_run/$program" "$1/"
    if [[ ${2-} == small ]]; then
        cp "$bin_dir/watch_run/simple_ssd_write_fp" "$1/"
        total=48000000
    else
        cp "$bin_dir/lab_benchmark" "$1/simple_ssd_write_fp"
    fi
    watcher=$(cd "$1" && pwd)/$program
}

# A new file system of TYPE on the device NAME, mounted at DIR in the case's directory.
file_system_on() { # TYPE NAME DIR
    case $1 in
    ext4) mkfs.ext4 -q -F -O ^has_journal -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "/dev/$2" ;;
    btrfs) mkfs.btrfs -q -f "/dev/$2" >/dev/null ;;
    *) die "no file system $1 in the lab" ;;
    esac
    mount_at "$3" "/dev/$2"
}

# The JSON's FIELD (jq's path) is VALUE, with what it was if not.
expect_json() { # FILE PATH VALUE
    local value
    value=$(jq -r "$2" "$1")
    [[ $value == "$3" ]] || die "$2 in the JSON is '$value', expected '$3'"
}

# The summary (unwrapped) holds a line that matches the extended REGEX.
expect_summary() { # FILE REGEX
    grep -qE "$2" <(unwrapped "$1") || die "the summary has no line like '$2': $(cat "$1")"
}

echo "lab: $case_name in the guest, $(uname -r), $(nproc) processors"

# A watched run in the current directory, with its JSON and a Prometheus file (in the case's
# directory), the device's own count of sectors written kept from before it in $sectors_before.
watched_run() { # DEVICE-NAME [WATCHER-OPTIONS...]
    sectors_before=$(sectors_written "$1")
    run "$watcher" --no-picture --prometheus "$work/run.prom" "${@:2}"
    [[ $status -eq 0 ]] || die "the watched run gave status $status"
    json=$PWD/messages.timeline.json
    echo "--- the watcher's summary:"
    cat "$err"
}

# The run's device, model, serial, firmware and size in the summary, the JSON and the Prometheus
# labels; "-" for one the drive does not give. The size is the kernel's, in decimal units.
expect_identity() { # DEVICE MODEL SERIAL FIRMWARE
    local device=/dev/$1 model=$2 serial=$3 firmware=$4 bytes size
    bytes=$(($(cat "/sys/class/block/$1/size") * 512))
    size=$(awk -v b="$bytes" 'BEGIN { printf "%.1f GB", b / 1e9 }')
    local measured="  measured: $device"
    [[ $model == - ]] || measured+=", $model"
    [[ $firmware == - ]] || measured+=", firmware $firmware"
    measured+=", $size; "
    grep -qF "$measured" <(unwrapped "$err") || die "the summary does not begin '$measured': $(cat "$err")"
    expect_json "$json" .device "$device"
    expect_json "$json" .device_size_bytes "$bytes"
    local field value label
    for field in model:"$model" serial:"$serial" firmware:"$firmware"; do
        label=${field%%:*} value=${field#*:}
        [[ $value != - ]] || value=null
        expect_json "$json" ".device_$label" "$value"
        if [[ $value == null ]]; then
            ! grep -q "^simple_ssd_write_fp_info{.*[{,]$label=" "$work/run.prom" ||
                die "Prometheus labels a $label the drive does not give: $(grep _info "$work/run.prom")"
        else
            grep -qF "$label=\"$value\"" <(grep '^simple_ssd_write_fp_info{' "$work/run.prom") ||
                die "Prometheus' $label is not \"$value\": $(grep _info "$work/run.prom")"
        fi
    done
    grep -q "^simple_ssd_write_fp_info{device=\"$device\"," "$work/run.prom" ||
        die "Prometheus' device is not $device: $(grep _info "$work/run.prom")"
}

# The drive's figures are the device's own: what its stat file counted over the run is what the
# watcher counted from before the first write to the end, within 1%.
expect_drive_counted() { # DEVICE-NAME
    local counted watched
    counted=$((($(sectors_written "$1") - sectors_before) * 512))
    watched=$(jq '.drive_bytes + .drive_before_first_write_bytes' "$json")
    awk -v a="$watched" -v b="$counted" 'BEGIN { exit !(b > 0 && a >= b * 0.99 && a <= b * 1.01) }' ||
        die "the watcher counted $watched bytes written to $1, its stat file $counted"
}

# The temperature of the sensor NAME with its warning and critical thresholds (°C, "-" for none)
# in the summary, the JSON and Prometheus.
expect_temperature() { # SENSOR WARNING CRITICAL
    expect_json "$json" .temperature_sensor "$1"
    expect_json "$json" .temperature_warning_celsius "$([[ $2 == - ]] && echo null || echo "$2")"
    expect_json "$json" .temperature_critical_celsius "$([[ $3 == - ]] && echo null || echo "$3")"
    expect_summary "$err" "^  the drive's temperature: [0-9]+ to [0-9]+ °C"
    grep -q '^simple_ssd_write_fp_temperature_max_celsius{' "$work/run.prom" ||
        die "Prometheus has no temperature: $(cat "$work/run.prom")"
}

# No temperature: the summary's line is LINE, the JSON names no sensor, Prometheus has no gauge.
expect_no_temperature() { # LINE
    grep -qxF "  $1" <(unwrapped "$err") || die "the summary does not say '$1': $(cat "$err")"
    expect_json "$json" .temperature_sensor null
    ! grep -q '^simple_ssd_write_fp_temperature' "$work/run.prom" ||
        die "Prometheus gives a temperature: $(grep temperature "$work/run.prom")"
}

# The guest's own rate of writing to the drive NAME (-drive id ID) with QEMU's throttle lifted:
# 100 MB to the device through the page cache and synced, as the run writes, timed by its own
# stat file. Bytes a second.
unthrottled_rate() { # NAME ID
    set_write_rate "$2" 0
    local before start
    before=$(sectors_written "$1")
    start=$(date +%s.%N)
    dd if=/dev/zero of="/dev/$1" bs=1M count=100 conv=fdatasync status=none
    awk -v s="$start" -v e="$(date +%s.%N)" -v b="$before" -v a="$(sectors_written "$1")" \
        'BEGIN { printf "%d\n", (a - b) * 512 / (e - s) }'
}

# A throttle that binds: at most a third of the guest's own rate, and at most CAP bytes a second.
binding_rate() { # NAME ID CAP
    local own rate
    own=$(unthrottled_rate "$1" "$2")
    rate=$((own / 3 < $3 ? own / 3 : $3))
    ((rate >= 4000000)) || die "the guest writes $own bytes a second to $1 unthrottled: too slow for a throttle"
    echo "lab: the guest writes $own bytes a second to $1 unthrottled; throttled to $rate" >&2
    echo "$rate"
}

# The throttled drive of the rate cases: nvme0n1 (QEMU's d0) under ext4 at fs, QEMU's throttle at
# a third of the guest's own rate (at most 30 MB/s) in `rate`, the watcher built, the shell in fs.
throttled_nvme() {
    load_modules nvme ext4
    wait_for_block nvme0n1
    rate=$(binding_rate nvme0n1 d0 30000000)
    file_system_on ext4 nvme0n1 fs
    set_write_rate d0 "$rate"
    lab_watcher bench
    cd fs
}

# A watched run started in the background (its pid in `watched`), held until the drive has written
# a third of it; `start` is the drive's count before it.
watch_until_a_third() {
    start=$(sectors_written nvme0n1)
    "$watcher" --no-picture --prometheus "$work/run.prom" >"$out" 2>"$err" &
    watched=$!
    cleanup_steps+=("kill -9 $watched 2>/dev/null")
    wait_for_drive nvme0n1 "$start" $((total / 3))
}

# Until the drive NAME has written BYTES since it counted START sectors, for at most 60 s.
wait_for_drive() { # NAME START BYTES
    local tries
    for ((tries = 0; tries < 3000; tries++)); do
        (($(sectors_written "$1") - $2 >= $3 / 512)) && return 0
        sleep 0.02
    done
    die "$1 did not write $3 bytes within 60 s"
}

# Whether A is within FRACTION of B.
near() { # A B FRACTION
    awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { exit !(a >= b * (1 - f) && a <= b * (1 + f)) }'
}

# cgroup v1's block I/O controller at /sys/fs/cgroup/blkio, as the watcher's throttled cases on
# loop devices need it: Debian's kernel has it, whatever the host's boots with.
mount_blkio_v1() {
    mkdir -p /sys/fs/cgroup
    mount -t tmpfs cgroup /sys/fs/cgroup
    mkdir /sys/fs/cgroup/blkio
    mount -t cgroup -o blkio blkio /sys/fs/cgroup/blkio
    [[ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]] || die "no blkio throttle in cgroup v1"
}

# Cases of tests/watch.sh or (with "black_box") tests/black_box.sh, each whole, here; one that
# skips fails, since the guest has all they need.
run_suite_cases() { # watch|black_box CASE...
    local suite=$1 suite_case started
    for suite_case in "${@:2}"; do
        started=$(date +%s.%N)
        if [[ $suite == watch ]]; then
            run bash "$source_dir/tests/watch.sh" "$suite_case" "$bin_dir"
        else
            run bash "$source_dir/tests/black_box.sh" "$suite_case" default "$bin_dir" "$source_dir" cmake
        fi
        echo "lab: $suite.$suite_case: status $status in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')"
        [[ $status -eq 0 ]] || die "$suite.$suite_case ended with status $status: $(cat "$out" "$err")"
    done
}
