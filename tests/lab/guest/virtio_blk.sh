#!/usr/bin/env bash
# A virtio-blk disk: no model, a serial in the disk's own serial attribute.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules virtio_blk ext4
wait_for_block vda
file_system_on ext4 vda fs
lab_watcher bench small
cd fs
watched_run vda
expect_identity vda - lab-vblk-0 -
expect_no_temperature "the drive reports no temperature"
expect_drive_counted vda
