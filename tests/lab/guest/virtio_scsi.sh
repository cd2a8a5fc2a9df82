#!/usr/bin/env bash
# A SCSI disk through virtio-scsi: its serial is in the VPD page 0x80 as well.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules virtio_scsi sd_mod ext4
wait_for_block sda
file_system_on ext4 sda fs
lab_watcher bench small
cd fs
watched_run sda
expect_identity sda "QEMU HARDDISK" lab-scsi-0 "$(xargs </sys/class/block/sda/device/rev)"
expect_no_temperature "the drive reports no temperature"
expect_drive_counted sda
