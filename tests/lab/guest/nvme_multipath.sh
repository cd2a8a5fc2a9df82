#!/usr/bin/env bash
# NVMe native multipath: one namespace reached through two controllers of a subsystem. The drive
# is the namespace's head device; its temperature comes from a controller.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
# The head's number is the subsystem's, which either controller may have taken first.
for ((tries = 0; tries < 200; tries++)); do
    head=$(ls /sys/devices/virtual/nvme-subsystem/nvme-subsys*/ 2>/dev/null | grep -m1 -E '^nvme[0-9]+n1$') && break
    sleep 0.05
done
[[ -n ${head-} ]] || die "no head device in the subsystem: $(ls /sys/class/block)"
wait_for_block "$head"
# The namespace's paths, one a controller, each a hidden disk.
paths=(/sys/devices/virtual/nvme-subsystem/nvme-subsys*/nvme*/nvme*c*n1)
((${#paths[@]} == 2)) || die "the namespace has not two paths: $(ls /sys/class/block)"
file_system_on ext4 "$head" fs
lab_watcher bench small
cd fs
# The head counts nothing (its iostats are off in 6.1): what the drive wrote is its paths' count.
[[ $(cat "/sys/class/block/$head/queue/iostats") == 0 ]] || die "the head device counts its own requests"
sectors_written() {
    cat /sys/class/block/nvme*c*n1/stat | awk '{ sum += $7 } END { print sum }'
}
watched_run "$head"
expect_identity "$head" "QEMU NVMe Ctrl" lab-multipath "$(xargs </sys/class/nvme/nvme0/firmware_rev)"
expect_temperature nvme 69.85 99.85
expect_drive_counted "$head"
