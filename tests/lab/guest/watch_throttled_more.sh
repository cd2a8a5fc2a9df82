#!/usr/bin/env bash
# The rest of the watcher's cases on a blkio-throttled loop device (see watch_throttled.sh).
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules loop ext4
mount_blkio_v1
run_suite_cases watch compare_runs backlog_before_the_run throttle_ends_with_its_case
