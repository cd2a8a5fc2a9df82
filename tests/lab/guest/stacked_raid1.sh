#!/usr/bin/env bash
# md RAID1 over two NVMe drives, made clean (a resync is another writer), ext4 on it: both drives
# named with their serials, each with its temperature and the whole data, and the copies said
# rather than counted as more written than the file. The second is throttled by QEMU to 8 MB/s:
# md counts what it hands its drives as it hands it over, and the data is on the drives only
# once that one has written it, some 6 s later.
set -euo pipefail
source "$3/tests/lab/guest.sh"
source "$3/tests/lab/stacked.sh"
load_modules nvme raid1 ext4
wait_for_block nvme0n1
wait_for_block nvme1n1
mdadm --create /dev/md/lab --level=1 --raid-devices=2 --metadata=1.2 --assume-clean --run --quiet \
    --homehost=any /dev/nvme0n1 /dev/nvme1n1 </dev/null
md=$(kernel_name /dev/md/lab)
cleanup_steps+=("mdadm --stop /dev/$md")
file_system_on ext4 "$md" fs
unmount_first fs
lab_watcher bench small
cd fs
count_drives_before nvme0n1 nvme1n1
watched_run "$md"
expect_summary "$err" "^  measured: /dev/$md \(lab, raid1, [0-9.]+ GB\) on nvme0n1 \(QEMU NVMe Ctrl, .*serial lab-nvme-0, 1\.1 GB\) and nvme1n1 \(QEMU NVMe Ctrl, .*serial lab-nvme-1, 1\.1 GB\); ext4 on "
expect_summary "$err" "^  drive nvme1n1: .*; its temperature 50 to 50 °C \(warning 70 °C\)$"
expect_summary "$err" "^  a RAID1 writes every byte to each of its drives"
! grep -q "times the file" <(unwrapped "$err") || die "the copies are called more written than the file: $(cat "$err")"
expect_summary "$err" "^  the drive had the data [4-9]\.[0-9] s after the benchmark's last write"
expect_summary "$err" "^  drive nvme1n1: 0\.0[5-7][0-9]* Gbit/s \([5-9] MB/s\) .* busy 100%"
expect_json_true ".device_stack == \"md\" and .device_stack_name == \"lab\" and .device_raid_level == \"raid1\" and
    (.drives | length) == 2 and all(.drives[]; .bytes >= $total) and .drive_had_data_seconds >= 4"
expect_stacked_drive 0 nvme0n1 lab-nvme-0
expect_stacked_drive 1 nvme1n1 lab-nvme-1
expect_valid_prometheus
expect_drive_counted "$md"
# Read again from the timelines: a line a drive with its temperature, and a curve a drive of its
# rate and of its temperature.
run "$watcher" --from messages.timeline.csv
[[ $status -eq 0 ]] || die "--from of the RAID's timeline gave status $status: $(cat "$err")"
expect_summary "$err" "^  drive nvme1n1: .*; its temperature 50 to 50 °C \(warning 70 °C\)$"
expect_summary "$err" "^  a RAID1 writes every byte to each of its drives"
grep -q "The drives' temperatures" messages.timeline.svg || die "the picture has no panel of the drives' temperatures"
for name in nvme0n1 nvme1n1; do
    [[ $(grep -c ">$name<" messages.timeline.svg) -eq 2 ]] || die "the picture has not two curves of $name"
done
