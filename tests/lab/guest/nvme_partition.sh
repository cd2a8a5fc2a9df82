#!/usr/bin/env bash
# ext4 on a partition of an NVMe drive: the drive measured is the partition's disk, named as the
# whole drive is, and counted from the partition's own stat file.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
sfdisk -q /dev/nvme0n1 <<<'start=2048, size=1048576' >/dev/null
wait_for_block nvme0n1p1
file_system_on ext4 nvme0n1p1 fs
lab_watcher bench small
cd fs
watched_run nvme0n1p1
expect_identity nvme0n1 "QEMU NVMe Ctrl" lab-nvme-0 "$(xargs </sys/class/block/nvme0n1/device/firmware_rev)"
expect_temperature nvme 69.85 99.85
expect_drive_counted nvme0n1p1
