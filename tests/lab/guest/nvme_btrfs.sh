#!/usr/bin/env bash
# btrfs on an NVMe drive, whose files carry an anonymous device number: the drive is still the
# one btrfs was made on, named as with ext4.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme btrfs
wait_for_block nvme0n1
file_system_on btrfs nvme0n1 fs
lab_watcher bench small
cd fs
watched_run nvme0n1
expect_identity nvme0n1 "QEMU NVMe Ctrl" lab-nvme-0 "$(xargs </sys/class/block/nvme0n1/device/firmware_rev)"
expect_temperature nvme 69.85 99.85
expect_drive_counted nvme0n1
