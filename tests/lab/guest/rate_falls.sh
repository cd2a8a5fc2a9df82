#!/usr/bin/env bash
# The drive's rate falls to half a third of the way in (QMP changes QEMU's throttle while the run
# goes on): the fall is found where the drive's own count says it came, from and to the two rates.
set -euo pipefail
source "$3/tests/lab/guest.sh"
throttled_nvme
watch_until_a_third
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
