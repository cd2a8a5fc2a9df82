#!/usr/bin/env bash
# The program never held by write-back (its dirty threshold far above the run), three ways, one
# after another on the one drive:
#   page_cache: write-back's threshold above the run too, so the whole file stays in the page
#     cache until the sync: the figure is the page cache's, the drive had almost none of the file
#     when its clock stopped; the drive held by QEMU to 40 MB/s, so that its writes in the sync
#     last long enough to be judged;
#   processors: two busy loops on the benchmark's processor (the watcher and they on the guest's
#     first, the sampler on its second): the program waits for a CPU most of its time;
#   quota: a CPU quota on its cgroup (cgroup v1's cpu.cfs_quota_us, 30% of a processor): the
#     waiting is the quota's, and said so.
# In the last two write-back starts at 16 MB, so that the drive writes beside the program, as it
# keeps up with it, and is judged.
set -euo pipefail
source "$3/tests/lab/guest.sh"
source "$3/tests/lab/limits.sh"
dirty_bytes 1500000000 1000000000
sysctl -q vm.dirty_expire_centisecs=6000

set_write_rate d0 40000000
scenario_run page_cache
set_write_rate d0 0
expect_sampled '.drive_share_of_file <= 0.05' "the drive writing next to nothing of the file before the last write" \
    '.held_by_writeback <= 0.1' "a program not held by write-back"
if watcher_judges; then
    expect_judged '.figure_drive_share <= 0.1' '.limited_by == ["program"]' '.program_time.held_by_writeback <= 0.1'
    expect_lines "the page cache took (9[0-9]|100)% of the file: the figure is the page cache's speed, not the drive's"
fi

dirty_bytes 1000000000 16000000
# Two loops that never sleep, where the watcher and the benchmark run.
loops=()
for loop in 1 2; do
    taskset -c 0 bash -c 'while :; do :; done' &
    loops+=($!)
    cleanup_steps+=("kill $! 2>/dev/null")
done
sampler_prefix=(taskset -c 1)
scenario_run processors taskset -c 0
kill "${loops[@]}"
wait "${loops[@]}" 2>/dev/null || true
expect_sampled '.waiting_for_cpu >= 0.4' "the program waiting for a CPU"
if watcher_judges; then
    expect_judged '.limited_by == ["processors"]' \
        '(.program_time.waiting_for_cpu - $s[0].waiting_for_cpu | fabs) <= 0.15' \
        '(.program_time.cpu_quota // 0) == 0'
    expect_lines "^  the program's time: on a CPU [0-9]+%, waiting for a CPU [0-9]+%" \
        '^  what limited the run: the processors: .*other programs'
    ! grep -q quota "$err" || die "processors: a quota is named where there is none: $(cat "$err")"
fi

# The quota: cgroup v1's cpu controller, where the watcher looks for it.
mkdir -p /sys/fs/cgroup
mount -t tmpfs cgroup /sys/fs/cgroup
mounts+=(/sys/fs/cgroup)
mkdir /sys/fs/cgroup/cpu
mount -t cgroup -o cpu cpu /sys/fs/cgroup/cpu
mounts+=(/sys/fs/cgroup/cpu)
mkdir /sys/fs/cgroup/cpu/quota
cleanup_steps+=("rmdir /sys/fs/cgroup/cpu/quota")
echo 100000 >/sys/fs/cgroup/cpu/quota/cpu.cfs_period_us
echo 30000 >/sys/fs/cgroup/cpu/quota/cpu.cfs_quota_us
sampler_options=(--cpu-stat /sys/fs/cgroup/cpu/quota/cpu.stat)
scenario_run quota sh -c 'echo $$ >/sys/fs/cgroup/cpu/quota/tasks && exec "$@"' quota
expect_sampled '.cgroup_throttled >= 0.25' "the cgroup's quota throttling it" \
    '.waiting_for_cpu >= 0.4' "the program waiting for a CPU"
if watcher_judges; then
    # Its waiting, nearly all the quota's: the guest's other processor is free.
    expect_judged 'any(.limited_by[]; . == "processors")' \
        '.program_time.cpu_quota >= 0.25' \
        '.program_time.cpu_quota <= .program_time.waiting_for_cpu + 0.01' \
        '(.program_time.waiting_for_cpu - $s[0].waiting_for_cpu | fabs) <= 0.15'
    expect_lines '^  what limited the run: the processors: .*quota [0-9]+%'
fi
scenarios_done
