#!/usr/bin/env bash
# LVM on an NVMe drive, ext4 on the logical volume: the volume named by its dm name, on the drive
# under it with its model, serial and temperature, each drive's count its own.
set -euo pipefail
source "$3/tests/lab/guest.sh"
source "$3/tests/lab/stacked.sh"
load_modules nvme dm_mod ext4
wait_for_block nvme0n1
pvcreate -q "${lvm_options[@]}" /dev/nvme0n1
vgcreate -q "${lvm_options[@]}" lab /dev/nvme0n1
lvcreate -q -y "${lvm_options[@]}" -n data -L 512M lab
cleanup_steps+=("vgchange -q -an $(printf '%q ' "${lvm_options[@]}") lab")
dm=$(kernel_name /dev/mapper/lab-data)
file_system_on ext4 mapper/lab-data fs
unmount_first fs
lab_watcher bench small
cd fs
count_drives_before nvme0n1
watched_run "$dm"
firmware=$(xargs </sys/class/block/nvme0n1/device/firmware_rev)
expect_summary "$err" "^  measured: /dev/$dm \(lab-data, 536\.9 MB\) on nvme0n1, QEMU NVMe Ctrl, firmware $firmware, serial lab-nvme-0, 1\.1 GB; ext4 on "
expect_json_true ".device == \"/dev/$dm\" and .device_stack == \"dm\" and .device_stack_name == \"lab-data\""
expect_stacked_drive 0 nvme0n1 lab-nvme-0
expect_valid_prometheus
# One drive: its temperature is the volume's, judged as a drive's.
expect_temperature nvme 69.85 99.85
expect_drive_counted "$dm"
