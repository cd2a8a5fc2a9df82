# What the lab's stacked cases share, sourced after guest.sh: device-mapper and md without udev,
# the stacked device's kernel name, and checks of the drives under it in the summary, the JSON,
# the drives' timeline and Prometheus.
# libdevmapper (dmsetup, LVM, cryptsetup) makes its own nodes where no udev runs.
export DM_DISABLE_UDEV=1
# LVM without udev, the devices file or the read-only root's archives.
lvm_options=(--config 'devices { obtain_device_list_from_udev = 0 use_devicesfile = 0 }
    backup { backup = 0 archive = 0 } activation { udev_sync = 0 udev_rules = 0 }')
mkdir -p /run/lock/lvm /run/lvm /run/cryptsetup

kernel_name() { # DEVICE: the kernel's name of a block device (dm-0 of /dev/mapper/vg0-data)
    basename "$(readlink -f "/sys/dev/block/$((0x$(stat -L -c %t "$1"))):$((0x$(stat -L -c %T "$1")))")"
}

# The stacked device's file system unmounted before the device is taken down (the fixtures'
# cleanup unmounts only after the case's own steps).
unmount_first() { # DIR
    cleanup_steps=("umount $(printf %q "$(cd "$1" && pwd)") 2>/dev/null" "${cleanup_steps[@]}")
}

# The drive NAME under the stacked device: its summary line, its model, serial and temperature
# in the JSON's list (QEMU's NVMe reads 49.85 °C, kept to a tenth), its count in the drives'
# timeline against its stat file, and its series in Prometheus with a drive label and its
# thresholds as values. One jq for the JSON: each start of a program is slow under TCG.
expect_stacked_drive() { # INDEX NAME SERIAL
    local index=$1 name=$2 serial=$3
    expect_summary "$err" "^  drive $name: "
    jq -e --argjson i "$index" --arg name "/dev/$name" --arg serial "$serial" '.drives[$i] |
        .device == $name and .counted == $name and .model == "QEMU NVMe Ctrl" and .serial == $serial and
        .temperature_sensor == "nvme" and .temperature_warning_celsius == 69.85 and
        .temperature_critical_celsius == 99.85 and .temperature_highest_celsius >= 49.8 and
        .temperature_highest_celsius <= 49.9' "$json" >/dev/null ||
        die "the JSON's drive $index is not $name, QEMU NVMe Ctrl, $serial at 49.85 °C: $(jq -c ".drives[$index]" "$json")"
    local counted last
    counted=$((($(sectors_written "$name") - ${drive_sectors_before[$index]}) * 512))
    last=$(awk -F, -v d="/dev/$name" '$2 == d { b = $3 } END { print b }' messages.timeline.drives.csv)
    awk -v a="$last" -v b="$counted" 'BEGIN { exit !(b > 0 && a >= b * 0.99 && a <= b * 1.01) }' ||
        die "the drives' timeline counted $last bytes written to $name, its stat file $counted"
    local labels="drive=\"/dev/$name\",model=\"QEMU NVMe Ctrl\",serial=\"$serial\"}"
    grep -qF "simple_ssd_write_fp_temperature_warning_celsius{" <(grep -F "$labels 69.85" "$work/run.prom") ||
        die "Prometheus has no warning threshold of $name: $(cat "$work/run.prom")"
    grep -qF "simple_ssd_write_fp_drive_written_bytes{" <(grep -F "$labels" "$work/run.prom") ||
        die "Prometheus has no written bytes of $name: $(cat "$work/run.prom")"
}

# The JSON holds EXPRESSION (jq's) true, in one jq.
expect_json_true() { # EXPRESSION
    jq -e "$1" "$json" >/dev/null || die "the JSON does not hold $1: $(cat "$json")"
}

# The Prometheus file is one promtool takes, with no temperature as a label.
expect_valid_prometheus() {
    ! grep -q 'celsius="' "$work/run.prom" || die "a temperature is a label: $(cat "$work/run.prom")"
    promtool check metrics <"$work/run.prom" >"$work/lint" 2>&1 && [[ ! -s $work/lint ]] ||
        die "promtool refuses the file: $(cat "$work/lint")"
}

# The drives' counts before the run, for expect_stacked_drive.
count_drives_before() { # NAME...
    drive_sectors_before=()
    local name
    for name in "$@"; do
        drive_sectors_before+=("$(sectors_written "$name")")
    done
}
