#!/usr/bin/env bash
# The drive stops for 2 s a third of the way in (QEMU's throttle at 300 bytes a second), with
# requests outstanding, then writes at its old rate: one stall, found where the drive's count
# stood still, with requests in flight throughout. It lasts 2 s and up to a second more: QEMU
# first finishes what it had admitted, and after the stop lets the held requests through at the
# old rate only as its bucket drains.
set -euo pipefail
source "$3/tests/lab/guest.sh"
throttled_nvme
watch_until_a_third
set_write_rate d0 300
# The requests QEMU had admitted complete; a second in, the drive's count stands where it stopped.
sleep 1
stopped_at=$((($(sectors_written nvme0n1) - start) * 512))
waiting=$(awk '{ print $2 }' /sys/class/block/nvme0n1/inflight)
sleep 1
still=$((($(sectors_written nvme0n1) - start) * 512 - stopped_at))
set_write_rate d0 "$rate"
wait "$watched" || die "the watched run failed: $(cat "$err")"
json=$PWD/messages.timeline.json
cat "$err"
((waiting > 0)) || die "no write was in flight at the stopped drive"
((still < 1000000)) || die "the stopped drive wrote $still bytes in its second second"
expect_json "$json" '.stalls | length' 1
read -r at seconds at_bytes < <(jq -r '.stalls[0] | "\(.at_seconds) \(.seconds) \(.at_bytes)"' "$json")
awk -v s="$seconds" 'BEGIN { exit !(s >= 1.6 && s <= 3.2) }' || die "the stall lasted $seconds s, the drive stopped for 2 s"
at_bytes=$((${at_bytes%.*} + $(jq .drive_before_first_write_bytes "$json")))
awk -v a="$at_bytes" -v b="$stopped_at" -v r="$rate" 'BEGIN { exit !(a >= b - r / 4 && a <= b + r / 4) }' ||
    die "the stall is found at $at_bytes bytes; the drive's count was at $stopped_at when it stopped"
# The timeline's requests in flight through the stall (the drive_in_flight column).
awk -F, -v from="$at" -v to="$(awk -v a="$at" -v s="$seconds" 'BEGIN { print a + s }')" '
    NR > 1 && $1 > from && $1 < to { rows++; if ($11 == 0) idle++ }
    END { exit !(rows > 0 && idle == 0) }' messages.timeline.csv ||
    die "the timeline has no requests in flight through the stall"
