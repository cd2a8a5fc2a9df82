#!/usr/bin/env bash
# The drive's rate falls to half a third of the way in (QMP changes QEMU's throttle while the run
# goes on): the fall is found where the drive's own count says it came, from and to the two rates.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
rate=$(binding_rate nvme0n1 d0 30000000)
file_system_on ext4 nvme0n1 fs
set_write_rate d0 "$rate"
lab_watcher bench
cd fs
start=$(sectors_written nvme0n1)
"$watcher" --no-picture --prometheus "$work/run.prom" >"$out" 2>"$err" &
watched=$!
cleanup_steps+=("kill -9 $watched 2>/dev/null")
wait_for_drive nvme0n1 "$start" $((total / 3))
set_write_rate d0 $((rate / 2))
fell_at=$((($(sectors_written nvme0n1) - start) * 512))
wait "$watched" || die "the watched run failed: $(cat "$err")"
json=$PWD/messages.timeline.json
cat "$err"
at=$(jq '.fall_at_bytes + .drive_before_first_write_bytes' "$json")
[[ $at != null ]] || die "no fall found: $(cat "$err")"
# The analysis finds it to within a second of writing at the old rate.
awk -v a="$at" -v b="$fell_at" -v r="$rate" 'BEGIN { exit !(a >= b - r && a <= b + r) }' ||
    die "the fall is found at $at bytes; the drive's count was at $fell_at when its rate fell"
near "$(jq '.fall_from_bits_per_second / 8' "$json")" "$rate" 0.1 || die "the fall is from $(jq .fall_from_bits_per_second "$json") bit/s, the throttle was $rate bytes a second"
near "$(jq '.fall_to_bits_per_second / 8' "$json")" $((rate / 2)) 0.1 || die "the fall is to $(jq .fall_to_bits_per_second "$json") bit/s, the throttle $((rate / 2)) bytes a second"
expect_json "$json" '.stalls | length' 0
