#!/usr/bin/env bash
# The watcher's cases that throttle a loop device with cgroup v1's blkio, whose requests wait above
# the device: on Debian's kernel, where v1 is mounted, so that none skips where the host has no v1.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules loop ext4
mount_blkio_v1
run_suite_cases watch drive_slows_down drive_stalls drive_heat drive_own_backlog
