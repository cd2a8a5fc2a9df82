#!/usr/bin/env bash
# The drive's warning threshold set below its temperature (the nvme driver's temp1_max, which
# QEMU's controller takes): the drive's alarm is raised, and the watcher reaches its warning
# verdict with the threshold the driver reads back.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
hwmon=$(echo /sys/class/nvme/nvme0/hwmon*)
echo 45000 >"$hwmon/temp1_max"
warning=$(awk '{ print $1 / 1000 }' "$hwmon/temp1_max")
sleep 0.5
[[ $(cat "$hwmon/temp1_alarm") == 1 ]] || die "the drive raised no alarm at a warning of $warning °C"
file_system_on ext4 nvme0n1 fs
lab_watcher bench small
cd fs
watched_run nvme0n1
expect_json "$json" .temperature_warning_celsius "$warning"
[[ $(jq .temperature_warning_reached_seconds "$json") != null ]] || die "the warning is not said reached"
expect_json "$json" .temperature_verdict "warning reached without a fall"
expect_summary "$err" "warning $(printf '%.0f' "$warning") °C"
