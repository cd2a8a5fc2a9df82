#!/usr/bin/env bash
# A drive that QEMU throttles to at most a third of the guest's own rate: the drive's rate is
# the throttle's within 5%, its requests wait in flight at the device, and it never stalls.
set -euo pipefail
source "$3/tests/lab/guest.sh"
throttled_nvme
watched_run nvme0n1
expect_drive_counted nvme0n1
drive_rate=$(jq '.drive_span_bits_per_second / 8' "$json")
near "$drive_rate" "$rate" 0.05 || die "the drive's rate is $drive_rate bytes a second, QEMU's throttle $rate"
in_flight=$(jq .drive_requests_in_flight "$json")
awk -v n="$in_flight" 'BEGIN { exit !(n >= 2) }' || die "$in_flight requests in flight at a throttled drive"
expect_json "$json" '.stalls | length' 0
! grep -q stall "$err" || die "the throttled drive is said to stall"
