#!/usr/bin/env bash
# What the watcher reads from the kernel's files, on a kernel other than the host's: the drive's
# stat file (the watcher's drive_of_the_file, on btrfs, ext4 and a raw device); and the cgroup
# write-back rule before 6.10, real on 6.1: a run in a cgroup v2 of its own with the memory and io
# controllers writes back through that cgroup, so the drive's bdi (debugfs) does not count its
# pages, and the summary says so; from the root cgroup the bdi counts them, and it is not said.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules loop ext4 btrfs nvme
run_suite_cases watch drive_of_the_file

wait_for_block nvme0n1
file_system_on ext4 nvme0n1 fs
lab_watcher bench small
mkdir -p /sys/fs/cgroup /sys/kernel/debug
mount -t cgroup2 cgroup2 /sys/fs/cgroup
mount -t debugfs debugfs /sys/kernel/debug
echo "+memory +io" >/sys/fs/cgroup/cgroup.subtree_control
mkdir /sys/fs/cgroup/lab
cleanup_steps+=("rmdir /sys/fs/cgroup/lab")
cd fs
rule="  before Linux 6.10 the drive's own backlog is the root cgroup's: the benchmark runs in another, whose pages may not be counted"
largest_bdi_backlog() { # the timeline's largest bdi_dirty_bytes + bdi_writeback_bytes
    tail -n +2 messages.timeline.csv | awk -F, '{ if ($14 + $15 > most) most = $14 + $15 } END { print most + 0 }'
}
largest_backlog() { # the machine's dirty_bytes + writeback_bytes
    tail -n +2 messages.timeline.csv | awk -F, '{ if ($4 + $5 > most) most = $4 + $5 } END { print most + 0 }'
}
sh -c 'echo $$ >/sys/fs/cgroup/lab/cgroup.procs && exec "$0" --no-picture' "$watcher" >"$out" 2>"$err" ||
    die "the run in a cgroup of its own failed: $(cat "$err")"
cat "$err"
grep -qxF "$rule" <(unwrapped "$err") || die "the summary does not give the rule: $(cat "$err")"
in_cgroup=$(largest_bdi_backlog)
machine=$(largest_backlog)
echo "lab: in a cgroup of its own the bdi held at most $in_cgroup bytes, the machine $machine"
((machine > 20000000 && in_cgroup < machine / 4)) ||
    die "in a cgroup of its own the bdi counted $in_cgroup bytes of the machine's $machine"
rm -f messages messages.timeline.*
sync
run "$watcher" --no-picture
[[ $status -eq 0 ]] || die "the run in the root cgroup failed: $(cat "$err")"
! grep -qF "${rule#  }" <(unwrapped "$err") || die "the rule is given for a run in the root cgroup"
in_root=$(largest_bdi_backlog)
echo "lab: in the root cgroup the bdi held at most $in_root bytes"
((in_root > 20000000)) || die "in the root cgroup the bdi counted only $in_root bytes"
