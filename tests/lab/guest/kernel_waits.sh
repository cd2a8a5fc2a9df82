#!/usr/bin/env bash
# A kernel that waits: write-back starts past vm.dirty_background_bytes, set far above the run,
# so the kernel writes only what has aged past vm.dirty_expire_centisecs (2 s), once a second. A
# writer held to a fifth of a processor (cgroup v1's cpu quota) fills the page cache more slowly
# than the drive empties it, so the drive writes each second's aged pages, then waits for the
# kernel: idle time, never a stall.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
file_system_on ext4 nvme0n1 fs
sysctl -q vm.dirty_bytes=1500000000 vm.dirty_background_bytes=1000000000 \
    vm.dirty_expire_centisecs=200 vm.dirty_writeback_centisecs=100
mkdir -p /sys/fs/cgroup
mount -t tmpfs cgroup /sys/fs/cgroup
mkdir /sys/fs/cgroup/cpu
mount -t cgroup -o cpu cpu /sys/fs/cgroup/cpu
mkdir /sys/fs/cgroup/cpu/slow
cleanup_steps+=("rmdir /sys/fs/cgroup/cpu/slow")
echo 100000 >/sys/fs/cgroup/cpu/slow/cpu.cfs_period_us
echo 20000 >/sys/fs/cgroup/cpu/slow/cpu.cfs_quota_us
lab_watcher bench
cd fs
sectors_before=$(sectors_written nvme0n1)
sh -c 'echo $$ >/sys/fs/cgroup/cpu/slow/tasks && exec "$0" --no-picture --prometheus "$1"' "$watcher" "$work/run.prom" >"$out" 2>"$err" ||
    die "the watched run failed: $(cat "$err")"
json=$PWD/messages.timeline.json
cat "$err"
expect_drive_counted nvme0n1
expect_json "$json" .drive_judged true
awk -v idle="$(jq .drive_idle_seconds "$json")" -v waiting="$(jq .drive_waiting_for_kernel_seconds "$json")" \
    'BEGIN { exit !(idle >= 1 && waiting >= 1) }' ||
    die "the drive was idle for $(jq .drive_idle_seconds "$json") s, waiting for the kernel $(jq .drive_waiting_for_kernel_seconds "$json") s"
expect_summary "$err" '^  between its first and last writes the drive was idle for [0-9.]+ s: the kernel held the data below its threshold for [0-9.]+ s'
expect_json "$json" '.stalls | length' 0
! grep -q stall "$err" || die "a kernel that waits is said to stall the drive"
