#!/usr/bin/env bash
# "messages" a link to a mounted partition of an NVMe drive, which Debian's kernel would let a
# write through: the benchmark refuses before any write, the watcher passes its refusal on, and
# the partition's own count shows nothing written.
set -euo pipefail
source "$3/tests/lab/guest.sh"
load_modules nvme ext4
wait_for_block nvme0n1
sfdisk -q /dev/nvme0n1 <<<'start=2048, size=1048576' >/dev/null
wait_for_block nvme0n1p1
file_system_on ext4 nvme0n1p1 fs
lab_watcher bench small
mkdir target
ln -s /dev/nvme0n1p1 target/messages
sync
before=$(sectors_written nvme0n1p1)
cd target
run "$watcher" --no-picture
[[ $status -eq 1 ]] || die "the run on a mounted partition gave status $status"
grep -qxF "simple_ssd_write_fp: \"messages\" leads to /dev/nvme0n1p1, which is in use (mounted on $work/fs): refusing to write it" "$err" ||
    die "the refusal is not the benchmark's: $(cat "$err")"
(($(sectors_written nvme0n1p1) == before)) || die "the mounted partition was written"
