#!/usr/bin/env bash
# The lab: cases run in a guest of Debian's own kernel under QEMU, on drives that the kernel's own
# drivers (nvme, ahci, virtio-scsi, virtio-blk) see. The guest's root is the host's, read-only
# over virtio-9p, so that the build's programs and the machine's tools run unchanged there.
#   lab.sh setup LAB_DIR: the guest's initramfs and how QEMU runs it (KVM where it works, else TCG)
#   lab.sh case NAME LAB_DIR BIN_DIR SOURCE_DIR: boots a guest with the drives the row NAME of
#     tests/lab/cases gives, and runs tests/lab/guest/NAME.sh there.
# A case that lacks QEMU, the kernel or busybox skips (77) saying which package gives it; with
# CI=true it fails instead, and with SIMPLE_SSD_LAB=no every case skips.
set -euo pipefail
lab_source=$(cd "$(dirname "$0")" && pwd)
mode=$1

say() { echo "lab: $*"; }
die() {
    echo "FAIL [lab ${case_name:-setup}]: $*" >&2
    exit 1
}
skip() {
    if [[ ${CI:-} == true ]]; then
        die "would skip in CI: $*"
    fi
    echo "SKIP [lab ${case_name:-setup}]: $*"
    exit 77
}

[[ ${SIMPLE_SSD_LAB:-} != no ]] || { echo "SKIP [lab]: the lab is turned off (SIMPLE_SSD_LAB=no)"; exit 77; }

qemu=qemu-system-x86_64
# The guest's memory: the tmpfs /tmp and the page cache of a 200 MB run fit in it.
memory=1536
# Two processors: the watcher, the benchmark and the kernel's flusher side by side (four are no faster
# under TCG).
processors=2

# The newest kernel in /boot whose modules are installed: Debian's, from linux-image-amd64.
find_kernel() {
    local image version
    for image in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
        version=${image#/boot/vmlinuz-}
        [[ -r $image && -f /lib/modules/$version/modules.dep ]] && { echo "$version"; return 0; }
    done
    return 1
}

# QEMU's options that every guest shares: the kernel, the initramfs, the console on a file, the
# host's root read-only and the case's directory writable.
guest_options() { # ACCEL INITRD CONSOLE OUT_DIR APPEND
    options=(-accel "$1" -m "$memory" -smp "$processors" -nodefaults -display none -no-reboot
        -kernel "/boot/vmlinuz-$version" -initrd "$2"
        -append "console=ttyS0 panic=-1 quiet loglevel=4 $5"
        -serial "file:$3"
        -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap
        -device virtio-9p-pci,fsdev=root,mount_tag=root)
    [[ -z $4 ]] || options+=(-fsdev "local,id=out,path=$4,security_model=none,multidevs=remap"
        -device virtio-9p-pci,fsdev=out,mount_tag=out)
}

setup() {
    local lab_dir=$1
    mkdir -p "$lab_dir"
    rm -f "$lab_dir/ready"
    command -v "$qemu" >/dev/null || skip "needs $qemu (package qemu-system-x86)"
    version=$(find_kernel) || skip "needs a kernel in /boot with its modules (package linux-image-amd64)"
    local busybox
    busybox=$(command -v busybox) || skip "needs busybox (package busybox-static)"
    ldd "$busybox" >/dev/null 2>&1 && skip "needs a static busybox (package busybox-static)"

    # The initramfs: busybox, the init, and the modules for virtio-9p in modprobe's order.
    local root=$lab_dir/initramfs module
    rm -rf "$root"
    mkdir -p "$root"/{bin,proc,sys,dev,modules.d}
    cp "$busybox" "$root/bin/busybox"
    cp "$lab_source/init" "$root/init"
    chmod 0755 "$root/init"
    : >"$root/modules"
    for module in virtio_pci 9pnet_virtio 9p; do
        modprobe -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r module; do
        cp "$module" "$root/modules.d/"
        echo "/modules.d/${module##*/}" >>"$root/modules"
    done
    [[ -s $root/modules ]] || die "modprobe named no modules for virtio-9p in $version"
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$lab_dir/initrd"
    rm -rf "$root"

    # KVM where /dev/kvm runs a guest to its init within 10 s (it may open and yet never get
    # there), else TCG. Without vmx or svm among the processor's flags it cannot, and is not tried.
    local accel=tcg start
    if [[ -r /dev/kvm && -w /dev/kvm ]] && grep -qwE 'vmx|svm' /proc/cpuinfo; then
        start=$(date +%s.%N)
        guest_options kvm "$lab_dir/initrd" "$lab_dir/probe.console" "" lab.probe
        timeout -s KILL 10 "$qemu" "${options[@]}" >"$lab_dir/probe.log" 2>&1 || true
        if grep -q '^lab: the guest runs' "$lab_dir/probe.console" 2>/dev/null; then
            accel=kvm
        fi
        say "KVM probe: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')," \
            "$([[ $accel == kvm ]] && echo "the guest ran" || echo "the guest did not reach its init: TCG")"
    fi
    [[ $accel == kvm ]] || [[ -n ${start-} ]] || say "no KVM: $([[ -e /dev/kvm ]] && echo "/dev/kvm is there, but the processor has no vmx or svm" || echo "no /dev/kvm"); TCG"
    echo "$version $accel" >"$lab_dir/guest"
    touch "$lab_dir/ready"
    say "kernel $version, accelerator $accel"
}

# The row NAME of the table (with the indented lines below it): QEMU's options for its drives,
# where @SIZE@ stands for a new sparse raw image of SIZE (truncate's units) in the case's directory.
drive_options() { # NAME DIR
    local row
    row=$(awk -v name="$1" '/^#/ { next }
        /^[^ \t]/ { current = $1; if (current == name) { found = 1; $1 = ""; print } next }
        current == name { print }
        END { exit !found }' "$lab_source/cases" | tr '\n' ' ') ||
        die "no row $1 in $lab_source/cases"
    eval "words=($row)"
    drives=()
    local word images=0 size
    for word in "${words[@]}"; do
        while [[ $word =~ @([0-9]+[KMG]?)@ ]]; do
            size=${BASH_REMATCH[1]}
            truncate -s "$size" "$2/image$images.raw"
            word=${word/"@$size@"/"$2/image$images.raw"}
            ((images += 1))
        done
        drives+=("$word")
    done
}

run_case() {
    case_name=$1
    local lab_dir=$2 bin_dir=$3 source_dir=$4
    [[ -f $lab_dir/ready ]] || skip "the lab's set-up (the case lab.setup) did not make the guest"
    local accel
    read -r version accel <"$lab_dir/guest"
    local script=$source_dir/tests/lab/guest/$case_name.sh
    [[ -f $script ]] || die "no guest script $script"

    dir=$(mktemp -d "${TMPDIR:-/tmp}/lab.$case_name.XXXXXX")
    qemu_pid= relay_pid=
    trap cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Should this shell be killed, a guard in a session of its own removes the case's directory
    # (its images) once the shell has gone; QEMU dies with the shell.
    setsid bash -c 'while kill -0 "$0" 2>/dev/null; do sleep 0.5; done; rm -rf "$1"' "$$" "$dir" </dev/null >/dev/null 2>&1 &
    mkdir "$dir/out"
    drive_options "$case_name" "$dir"
    # What the guest runs: the case's script with the build's paths, quoted for bash.
    printf 'cd /tmp && exec bash %q %q %q %q\n' "$script" "$case_name" "$bin_dir" "$source_dir" >"$dir/out/run"
    [[ ${CI:-} != true ]] || sed -i '1s/^/export CI=true\n/' "$dir/out/run"

    guest_options "$accel" "$lab_dir/initrd" "$dir/console" "$dir/out" ""
    options+=(-qmp "unix:$dir/qmp,server=on,wait=off" "${drives[@]}")
    local start
    start=$(date +%s.%N)
    # QEMU and the QMP relay die with this script (PR_SET_PDEATHSIG), so a killed case leaves
    # no guest, and with it no drive or throttle, behind.
    setpriv --pdeathsig KILL -- "$qemu" "${options[@]}" >"$dir/qemu.log" 2>&1 &
    qemu_pid=$!
    setpriv --pdeathsig KILL -- python3 "$lab_source/qmp.py" "$dir/qmp" "$dir/out" >"$dir/qmp.log" 2>&1 &
    relay_pid=$!
    # The guest's own limit: every case's run is a few hundred MB.
    local waited
    for ((waited = 0; waited < 1500; waited++)); do
        kill -0 "$qemu_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$qemu_pid" 2>/dev/null; then
        kill -KILL "$qemu_pid"
        show_guest
        die "the guest did not end within 150 s"
    fi
    local qemu_status=0
    wait "$qemu_pid" || qemu_status=$?
    qemu_pid=
    show_guest
    say "$accel guest of $version: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')" \
        "from start to power-off, the case's script $(cat "$dir/out/seconds" 2>/dev/null || echo '?') s of it"
    [[ -f $dir/out/status ]] || die "the guest gave no status (QEMU's status $qemu_status): $(cat "$dir/qemu.log")"
    local status
    status=$(cat "$dir/out/status")
    case $status in
    0) ;;
    77) [[ ${CI:-} != true ]] || die "the guest's case skipped in CI"
        exit 77 ;;
    *) die "the guest's case ended with status $status" ;;
    esac
}

show_guest() {
    echo "--- the guest's console:"
    cat "$dir/console" 2>/dev/null || true
    echo "---"
}

cleanup() {
    [[ -z $qemu_pid ]] || kill -KILL "$qemu_pid" 2>/dev/null || true
    [[ -z $relay_pid ]] || kill -KILL "$relay_pid" 2>/dev/null || true
    # Not a bare wait: the guard runs until this shell has gone.
    local pid
    for pid in $qemu_pid $relay_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}

case $mode in
setup) setup "$2" ;;
case) run_case "$2" "$3" "$4" "$5" ;;
*) die "usage: lab.sh setup LAB_DIR | lab.sh case NAME LAB_DIR BIN_DIR SOURCE_DIR" ;;
esac
