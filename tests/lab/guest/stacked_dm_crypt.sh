#!/usr/bin/env bash
# dm-crypt (plain, aes-xts) on an NVMe drive, ext4 on the mapping: named by its dm name, on the
# drive with its model, serial and temperature.
set -euo pipefail
source "$3/tests/lab/guest.sh"
source "$3/tests/lab/stacked.sh"
load_modules nvme dm_mod dm_crypt xts ext4
wait_for_block nvme0n1
head -c 64 /dev/urandom >"$work/key"
cryptsetup open --type plain --cipher aes-xts-plain64 --key-size 512 --key-file "$work/key" /dev/nvme0n1 labcrypt
cleanup_steps+=("cryptsetup close labcrypt")
dm=$(kernel_name /dev/mapper/labcrypt)
file_system_on ext4 mapper/labcrypt fs
unmount_first fs
lab_watcher bench small
cd fs
count_drives_before nvme0n1
watched_run "$dm"
expect_summary "$err" "^  measured: /dev/$dm \(labcrypt, 1\.1 GB\) on nvme0n1, QEMU NVMe Ctrl, .*serial lab-nvme-0, 1\.1 GB; ext4 on "
expect_json_true '.device_stack == "dm" and .device_stack_name == "labcrypt"'
expect_stacked_drive 0 nvme0n1 lab-nvme-0
expect_valid_prometheus
expect_temperature nvme 69.85 99.85
expect_drive_counted "$dm"
