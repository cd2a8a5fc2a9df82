#!/usr/bin/env bash
# A SATA drive through AHCI (libata): its model and its serial, which libata gives only in the
# SCSI VPD page 0x80. drivetemp is loaded and finds no temperature on QEMU's disk.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules ahci sd_mod ext4 drivetemp
wait_for_block sda
# The case's ground: drivetemp is loaded, and no sensor of its is under the disk.
[[ -d /sys/module/drivetemp ]] || die "drivetemp is not loaded"
for hwmon in /sys/class/hwmon/*; do
    [[ ! -e $hwmon ]] || [[ $(readlink -f "$hwmon/device") != "$(readlink -f /sys/class/block/sda/device)"* ]] ||
        die "the disk has a sensor, $hwmon"
done
file_system_on ext4 sda fs
lab_watcher bench small
cd fs
watched_run sda
expect_identity sda "LAB SATA SSD" lab-sata-0 "$(xargs </sys/class/block/sda/device/rev)"
expect_no_temperature "the drive reports no temperature (drivetemp is loaded: the drive gives it none)"
expect_drive_counted sda
