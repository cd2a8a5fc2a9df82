#!/usr/bin/env bash
# The watcher's stacked cases on loop devices (tests/watch.sh), which skip on a host kernel
# without device-mapper, md or partitioned loop devices, on Debian's kernel, where none may skip.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules loop dm_mod raid1
for watch_case in stacked_dm stacked_dm_on_partition stacked_raid1; do
    run bash "$source_dir/tests/watch.sh" "$watch_case" "$bin_dir"
    [[ $status -eq 0 ]] || die "$watch_case ended with status $status: $(cat "$out" "$err")"
done
