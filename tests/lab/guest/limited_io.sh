#!/usr/bin/env bash
# What held write-back, three ways, one after another on the one drive, the program held by the
# dirty-page throttle (vm.dirty_bytes low) in each:
#   drive: QEMU holds the drive to 20 MB/s: the drive, busy, writes at its rate;
#   others: a reader of the raw device (direct reads) shares QEMU's 60 MB/s of both directions:
#     the drive's time goes to the reads too, and the watcher counts them;
#   throttle: cgroup v1's root throttle on the drive (blkio.throttle.write_bps_device), well under
#     the drive's own rate, holds the kernel's write-back: the device writes at the throttle's rate.
set -euo pipefail
source "$3/tests/lab/guest.sh"
source "$3/tests/lab/limits.sh"
rate=20000000
shared_rate=60000000
throttle_rate=20000000
# A writer is held once 32 MB wait: from a sixth of the way into the 200 MB run. Under TCG the
# program copies for some 1.5 s of it, and waits for some 1 to 3 s for ext4's lock of the file's
# blocks while write-back allocates them (ext4_da_get_block_prep, held by write-back too): at
# 40 MB/s, 5 s in all, balance_dirty_pages alone held it for 25 to 48% of the run, around the
# verdict's quarter; at 20 MB/s, 10 s, it holds it for half or more.
dirty_bytes 32000000 16000000

set_write_rate d0 "$rate"
scenario_run drive
expect_sampled '.balance_dirty_pages >= 0.25' "the program held in balance_dirty_pages a quarter of the time or more" \
    '.commonest_wait == "balance_dirty_pages"' "balance_dirty_pages the commonest wait" \
    ".drive_span_write_bytes_per_second >= $rate * 0.9 and .drive_span_write_bytes_per_second <= $rate * 1.1" \
    "the drive writing at QEMU's $rate bytes a second" \
    '.drive_busy >= 0.8' "the drive busy"
if watcher_judges; then
    expect_judged '.limited_by == ["drive"]' \
        '(.program_time.held_by_writeback - $s[0].held_by_writeback | fabs) <= 0.15' \
        '.throttle_bytes_per_second == null'
    expect_lines "^  the program's time: on a CPU [0-9]+%.*held by write-back [0-9]+% \(balance_dirty_pages\)" \
        '^  what limited the run: the drive: busy [0-9]+%'
fi

# QEMU's budget of both directions, shared with a reader of the whole device.
qmp "{\"execute\": \"block_set_io_throttle\", \"arguments\": {\"device\": \"d0\", \"bps\": $shared_rate,
    \"bps_rd\": 0, \"bps_wr\": 0, \"iops\": 0, \"iops_rd\": 0, \"iops_wr\": 0}}"
bash -c 'while :; do dd if=/dev/nvme0n1 of=/dev/null bs=1M iflag=direct status=none; done' &
reader=$!
cleanup_steps+=("kill $reader 2>/dev/null")
scenario_run others
kill "$reader"
wait "$reader" 2>/dev/null || true
expect_sampled '.drive_read_bytes >= 20000000' "the reader's reads during the writes" \
    '.drive_read_ms >= (.drive_read_ms + .drive_write_ms) / 4' "the reads taking a quarter of the drive's time" \
    '.held_by_writeback >= 0.5' "the program held by write-back most of the time"
if watcher_judges; then
    expect_judged 'any(.limited_by[]; . == "others")' \
        '.drive_read_bytes >= $s[0].drive_read_bytes * 0.8' \
        '(.program_time.held_by_writeback - $s[0].held_by_writeback | fabs) <= 0.15'
    expect_lines '^  what limited the run: .*reads took [0-9]+% of its time'
fi

# The kernel's write-back held above the device, QEMU's limit lifted; cgroup v1's blkio mounted
# where the watcher looks for it.
set_write_rate d0 0
mount_blkio_v1
mounts+=(/sys/fs/cgroup /sys/fs/cgroup/blkio)
echo "$drive_dev $throttle_rate" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
cleanup_steps+=("echo '$drive_dev 0' >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device")
scenario_run throttle
echo "$drive_dev 0" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
expect_sampled ".drive_span_write_bytes_per_second >= $throttle_rate * 0.9 and .drive_span_write_bytes_per_second <= $throttle_rate * 1.1" \
    "the device writing at the throttle's $throttle_rate bytes a second" \
    '.held_by_writeback >= 0.5' "the program held by write-back (balance_dirty_pages, ext4's block map)" \
    '.drive_busy <= 0.5' "the drive itself mostly idle, the writes held above it"
if watcher_judges; then
    expect_judged '.limited_by[0] == "throttle"' \
        ".throttle_bytes_per_second == $throttle_rate" \
        '(.program_time.held_by_writeback - $s[0].held_by_writeback | fabs) <= 0.15'
    expect_lines "^  what limited the run: a throttle of $((throttle_rate / 1000000)).$((throttle_rate / 100000 % 10)) MB/s"
fi
scenarios_done
