#!/usr/bin/env python3
"""How long `simple_ssd_write_fp_watch --from` takes on a large saved timeline, and how much memory
the watcher and its gnuplot hold together at their peak. A benchmark that reports figures, not a
test: run it by hand after a change to reading or drawing timelines.

Usage: from_saved_timeline.py WATCHER [SAMPLES...]   (default: 100000 1000000)
"""
import os
import subprocess
import sys
import tempfile
import time

HEADER = "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius"


def write_timeline(path, samples):
    """A run at 1 GB/s with a dip every 1000 samples and a temperature once a second."""
    with open(path, "w") as out:
        out.write(HEADER + "\n")
        written = 0
        for i in range(samples):
            written += 100_000_000 if i % 1000 else 1_000_000
            celsius = f"{40 + (i % 600) / 60:.1f}" if i % 10 == 0 else ""
            stream = 8 if i == samples - 1 else 0
            out.write(f"{i / 10:.3f},{written},{written},{50_000_000},{10_000_000},{stream},{celsius}\n")


def tree_rss(root):
    """The resident bytes of `root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/statm") as statm:
                total += int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError, IndexError):
            pass
    return total


def measure(watcher, samples):
    with tempfile.TemporaryDirectory() as work:
        timeline = os.path.join(work, "large.timeline.csv")
        write_timeline(timeline, samples)
        size = os.path.getsize(timeline)
        started = time.monotonic()
        child = subprocess.Popen([watcher, "--from", timeline], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, cwd=work)
        peak = 0
        while child.poll() is None:
            peak = max(peak, tree_rss(child.pid))
            time.sleep(0.05)
        seconds = time.monotonic() - started
        errors = child.stderr.read().decode(errors="replace").strip().splitlines()
        drawn = os.path.exists(os.path.join(work, "large.timeline.svg"))
        print(f"{samples:>9} samples ({size / 1e6:6.1f} MB): {seconds:6.2f} s, peak {peak / 1e6:6.1f} MB "
              f"(watcher and gnuplot), status {child.returncode}, picture {'drawn' if drawn else 'NOT drawn'}")
        if child.returncode != 0:
            print("  " + (errors[-1] if errors else "(nothing said)"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for samples in [int(n) for n in sys.argv[2:]] or [100_000, 1_000_000]:
        measure(os.path.abspath(sys.argv[1]), samples)


if __name__ == "__main__":
    main()
