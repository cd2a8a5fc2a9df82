# What every black-box case shares: a fresh directory of its own, torn down with every mount and
# loop device the case made, whether it passes or not; its verdicts; and a way to run a program.
# Sourced with case_name, variant, program and bin_dir set.

# A preloaded library must be allowed to come before the sanitizer runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

work=$(mktemp -d "${TMPDIR:-/tmp}/$program.$variant.$case_name.XXXXXX")
mounts=()
loops=()
stopped_run=
cleanup_steps=() # commands a case adds, run first
cleanup() {
    cd /
    local step
    for step in "${cleanup_steps[@]}"; do
        eval "$step" || true
    done
    [[ -z $stopped_run ]] || kill -KILL "$stopped_run" 2>/dev/null || true
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    for i in "${loops[@]}"; do
        losetup -d "$i" || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# LD_PRELOAD splits its list at spaces, and the build tree's path may hold some.
cp "$bin_dir/shim.so" ./shim.so
shim=./shim.so

die() {
    echo "FAIL [$variant $case_name]: $*" >&2
    for f in "$out" "$err"; do
        [[ -f $f ]] && { echo "--- ${f##*/}:" >&2; head -c 2000 "$f" >&2; }
    done
    exit 1
}

skip() {
    echo "SKIP [$variant $case_name]: $*"
    exit 77
}

# run COMMAND...: runs it in the current directory, leaving its status in $status and its output
# in $out and $err. The signals a write can raise are at their defaults whatever the caller
# ignores, so that a run they would end shows as ended by them.
out=$work/out
err=$work/err
with_default_signals=(env --default-signal=PIPE,XFSZ)
# The watcher's summary with each line that went on, indented, on the next joined again.
unwrapped() { # FILE
    awk '/^    [^ ]/ { sub(/^    /, ""); line = line " " $0; next } { if (NR > 1) print line; line = $0 } END { print line }' "$1"
}

run() {
    set +e
    "${with_default_signals[@]}" "$@" >"$out" 2>"$err"
    status=$?
    set -e
}

# Waits until PID has opened the FIFO FILE for reading, or waits in the open for a writer: the
# benchmark refuses a FIFO that nobody reads.
wait_for_fifo_reader() { # PID FILE
    local tries fd
    for ((tries = 0; tries < 500; tries++)); do
        [[ $(cat "/proc/$1/wchan" 2>/dev/null) == wait_for_partner ]] && return 0
        for fd in /proc/"$1"/fd/*; do
            [[ $fd -ef $2 ]] && return 0
        done
        sleep 0.01
    done
    die "the FIFO's reader did not open it"
}

# A tool the machine may lack, with the Debian package that has it (./dependencies --tests
# installs them all): the skip says "(package ...)", which CI counts as a missing install.
need_tool() { # COMMAND PACKAGE
    command -v "$1" >/dev/null || skip "needs $1 (package $2)"
}

# Fixtures that need root: loop devices and file systems of their own, torn down by cleanup
# whether the case passes or not.
need_root() { # WHAT-FOR
    [[ $(id -u) -eq 0 ]] || skip "needs root $1"
}

need_loop_devices() {
    need_root "for loop devices and mounts"
    need_tool losetup mount
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
}

need_file_system() { # TYPE MKFS PACKAGE
    need_loop_devices
    need_tool "$2" "$3"
    grep -qw "$1" /proc/filesystems || { modprobe "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems; } ||
        skip "the kernel has no $1 file system"
}

attach_loop() { # FILE [LOSETUP-OPTIONS...]: leaves the device in $loop
    loop=$(losetup -f --show "${@:2}" "$1") || skip "cannot attach a loop device"
    loops+=("$loop")
}

mount_at() { # DIR MOUNT-ARGUMENTS...
    mkdir -p "$1"
    mount "${@:2}" "$1" || skip "cannot mount ${*:2}"
    mounts+=("$(cd "$1" && pwd)")
}

