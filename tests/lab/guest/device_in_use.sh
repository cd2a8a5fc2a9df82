#!/usr/bin/env bash
# The benchmark's refusals of a block device in use, under Debian's own kernel, which reads an
# MBR's partitions itself and has device-mapper: the black-box cases, run whole in the guest,
# where none may skip.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules loop dm_mod ext4
for black_box_case in device_in_use device_used_as_swap device_held_by_dm; do
    run bash "$source_dir/tests/black_box.sh" "$black_box_case" default "$bin_dir" "$source_dir" cmake
    [[ $status -eq 0 ]] || die "$black_box_case ended with status $status: $(cat "$out" "$err")"
done
