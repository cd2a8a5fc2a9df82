#!/usr/bin/env bash
# A lab case killed while its guest runs leaves nothing behind: QEMU and the QMP relay die with
# it (their parent-death signal), and with the guest every drive and throttle it had; its
# directory, with the drives' images, is removed by its guard.
# Usage: killed.sh LAB_DIR BIN_DIR SOURCE_DIR
set -euo pipefail
lab_dir=$1 bin_dir=$2 source_dir=$3
die() {
    echo "FAIL [lab killed]: $*" >&2
    exit 1
}
[[ ${SIMPLE_SSD_LAB:-} != no ]] || { echo "SKIP [lab killed]: the lab is turned off (SIMPLE_SSD_LAB=no)"; exit 77; }
[[ -f $lab_dir/ready ]] || { echo "SKIP [lab killed]: the lab's set-up did not make the guest"; exit 77; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The case's own TMPDIR, to find its directory by.
tmp=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$tmp"' EXIT
TMPDIR=$tmp bash "$source_dir/tests/lab/lab.sh" case throttled "$lab_dir" "$bin_dir" "$source_dir" >"$log" 2>&1 &
case_pid=$!
qemu= relay=
for ((tries = 0; tries < 300; tries++)); do
    qemu=$(pgrep -P "$case_pid" -x qemu-system-x86 || pgrep -P "$case_pid" qemu-system || true)
    relay=$(pgrep -P "$case_pid" -f qmp.py || true)
    [[ -n $qemu && -n $relay ]] && break
    sleep 0.1
done
[[ -n $qemu && -n $relay ]] || { kill -KILL "$case_pid"; die "the case started no QEMU and relay: $(cat "$log")"; }
sleep 3 # the guest is booting, its drives attached
kill -KILL "$case_pid"
wait "$case_pid" 2>/dev/null || true
# The parent-death signal is at once; the guest could not have ended by itself this soon.
for ((tries = 0; tries < 20; tries++)); do
    ! kill -0 "$qemu" 2>/dev/null && ! kill -0 "$relay" 2>/dev/null && [[ -z $(ls -A "$tmp") ]] && break
    sleep 0.1
done
! kill -0 "$qemu" 2>/dev/null || { kill -KILL "$qemu"; die "QEMU outlived its killed case"; }
! kill -0 "$relay" 2>/dev/null || { kill -KILL "$relay"; die "the QMP relay outlived its killed case"; }
[[ -z $(ls -A "$tmp") ]] || die "the killed case left $(ls -A "$tmp") behind"
echo "lab: the killed case's QEMU, relay and directory are gone"
