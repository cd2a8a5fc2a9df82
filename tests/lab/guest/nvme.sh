#!/usr/bin/env bash
# An NVMe drive through the nvme driver, ext4 on the whole namespace: its model, its serial
# without NVMe's padding, its firmware, size and temperature with both thresholds from the
# driver's hwmon, and its own count of what it wrote.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
file_system_on ext4 nvme0n1 fs
lab_watcher bench
cd fs
watched_run nvme0n1
expect_identity nvme0n1 "QEMU NVMe Ctrl" lab-nvme-0 "$(xargs </sys/class/block/nvme0n1/device/firmware_rev)"
expect_temperature nvme 69.85 99.85
expect_drive_counted nvme0n1
