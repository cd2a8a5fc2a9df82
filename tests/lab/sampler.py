"""The lab's own witness of a watched run, in the guest: the kernel's counters read beside the
watcher, and independently of it, so that a case shows the condition it set up was there.
It starts COMMAND (the watcher, with what sets its CPU or cgroup before it), its output into the
files STDOUT and STDERR, and finds the benchmark among its children: the one that runs
simple_ssd_write_fp. Every 10 ms it reads the benchmark's /proc/PID/stat (its state), wchan,
schedstat and io (its wchar), and the drive's line of /proc/diskstats. Once the benchmark has
gone, it writes what it saw over the benchmark's writes (from the sample before its wchar first
moved to the one where it last moved, as the watcher takes the figure's interval) to OUT as JSON
and a line of it to standard output, waits for COMMAND and ends with its status.
Usage: sampler.py DEVICE OUT STDOUT STDERR [--cpu-stat CPU_STAT] -- COMMAND...
  DEVICE: the drive's kernel name (nvme0n1); CPU_STAT: a cgroup's cpu.stat, whose throttled time
  (cgroup v1's throttled_time, v2's throttled_usec: the time its runqueues were held by the
  quota, summed over the processors) is counted over the writes."""

import json
import os
import subprocess
import sys
import time

INTERVAL = 0.01
# More than a line of text that the benchmark prints between its writes of the file.
SMALL_WRITE = 4096
BENCHMARK = "simple_ssd_write_fp"
# The waits in which the kernel's write-back holds a writer, as the lab meets them.
WRITEBACK_WAITS = ("balance_dirty_pages", "reclaim_throttle", "folio_wait_writeback", "rq_qos_wait",
                   "blk_mq_get_tag", "blkcg_maybe_throttle_current", "mem_cgroup_handle_over_high",
                   "ext4_da_get_block_prep")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def children(pid):
    found = read(f"/proc/{pid}/task/{pid}/children")
    if found is not None:
        return [int(child) for child in found.split()]
    # Without CONFIG_PROC_CHILDREN: every process whose parent is PID.
    result = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read(f"/proc/{name}/stat")
            if stat and int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                result.append(int(name))
    return result


def find_benchmark(watcher, seen):
    """The pid of a benchmark the watcher (a Popen) has started, not one of SEEN; None if the
    watcher ends first."""
    while watcher.poll() is None:
        for child in children(watcher.pid):
            try:
                if child not in seen and os.path.basename(os.readlink(f"/proc/{child}/exe")) == BENCHMARK:
                    seen.add(child)
                    return child
            except OSError:
                pass
        time.sleep(0.002)
    return None


def diskstats(device):
    for line in (read("/proc/diskstats") or "").splitlines():
        fields = line.split()
        if len(fields) > 10 and fields[2] == device:
            # Sectors read and written, milliseconds reading and writing, busy milliseconds.
            return int(fields[5]), int(fields[9]), int(fields[6]), int(fields[10]), int(fields[12])
    return None


def throttled_ns(path):
    text = read(path) if path else None
    if text is None:
        return None
    values = dict(line.split() for line in text.splitlines() if len(line.split()) == 2)
    if "throttled_time" in values:
        return int(values["throttled_time"])
    if "throttled_usec" in values:
        return int(values["throttled_usec"]) * 1000
    return None


def sample(pid, device, cpu_stat):
    stat = read(f"/proc/{pid}/stat")
    schedstat = read(f"/proc/{pid}/schedstat")
    wchan = read(f"/proc/{pid}/wchan")
    io = read(f"/proc/{pid}/io")
    if stat is None or schedstat is None or io is None:
        return None
    state = stat.rsplit(")", 1)[1].split()[0]
    if state == "Z":
        return None
    on_cpu, run_delay = (int(value) for value in schedstat.split()[:2])
    wchar = next(int(line.split()[1]) for line in io.splitlines() if line.startswith("wchar:"))
    return {"time": time.monotonic(), "state": state, "wchan": (wchan or "").strip(), "on_cpu": on_cpu,
            "run_delay": run_delay, "wchar": wchar, "disk": diskstats(device),
            "throttled": throttled_ns(cpu_stat)}


def main():
    arguments = sys.argv[1:]
    split = arguments.index("--")
    options, command = arguments[:split], arguments[split + 1:]
    device, out, stdout, stderr = options[:4]
    cpu_stat = options[5] if len(options) > 5 and options[4] == "--cpu-stat" else None
    with open(stdout, "w") as out_file, open(stderr, "w") as err_file:
        watcher = subprocess.Popen(command, stdout=out_file, stderr=err_file)
    # The watcher may start the benchmark briefly first (to ask it something): the run is the one
    # that writes the file.
    seen = set()
    while True:
        pid = find_benchmark(watcher, seen)
        if pid is None:
            sys.exit(f"sampler.py: the watcher ended (status {watcher.wait()}) before its benchmark wrote")
        status = observe(pid, device, out, cpu_stat)
        if status != "too little":
            break
    sys.exit(watcher.wait() if status is None else status)


def observe(pid, device, out, cpu_stat):
    samples = []
    next_at = time.monotonic()
    while True:
        taken = sample(pid, device, cpu_stat)
        if taken is None:
            break
        samples.append(taken)
        next_at += INTERVAL
        time.sleep(max(0.0, next_at - time.monotonic()))
    # Its writes of the file, not the lines it prints before and after.
    moved = [i for i in range(1, len(samples)) if samples[i]["wchar"] > samples[i - 1]["wchar"] + SMALL_WRITE]
    if not moved:
        return "too little"
    first, last = samples[moved[0] - 1], samples[moved[-1]]
    stretch = samples[moved[0]:moved[-1] + 1]
    seconds = last["time"] - first["time"]
    waits = {}
    for taken in stretch:
        if taken["state"] != "R":
            waits[taken["wchan"] or "?"] = waits.get(taken["wchan"] or "?", 0) + 1
    held = sum(count for wchan, count in waits.items() if wchan in WRITEBACK_WAITS)
    report = {
        "seconds": seconds,
        "samples": len(stretch),
        "file_bytes": last["wchar"] - first["wchar"],
        "written_before_the_first_sample": samples[0]["wchar"],
        "on_cpu": (last["on_cpu"] - first["on_cpu"]) / 1e9 / seconds,
        "waiting_for_cpu": (last["run_delay"] - first["run_delay"]) / 1e9 / seconds,
        "running_samples": sum(1 for taken in stretch if taken["state"] == "R"),
        "waits": dict(sorted(waits.items(), key=lambda item: -item[1])),
        "held_by_writeback": held / len(stretch),
        "balance_dirty_pages": waits.get("balance_dirty_pages", 0) / len(stretch),
        "commonest_wait": max(waits, key=waits.get) if waits else None,
    }
    if first["throttled"] is not None:
        # Summed over the processors where the cgroup ran: it may pass 1.
        report["cgroup_throttled"] = (last["throttled"] - first["throttled"]) / 1e9 / seconds
    if first["disk"] and last["disk"]:
        read_sectors, written_sectors, read_ms, write_ms, busy_ms = (
            b - a for a, b in zip(first["disk"], last["disk"]))
        report.update({"drive_read_bytes": read_sectors * 512, "drive_written_bytes": written_sectors * 512,
                       "drive_read_ms": read_ms, "drive_write_ms": write_ms, "drive_busy": busy_ms / 1e3 / seconds,
                       "drive_write_bytes_per_second": written_sectors * 512 / seconds,
                       "drive_read_bytes_per_second": read_sectors * 512 / seconds})
        # Its rate over its own span within the writes, from its first write there to its last.
        wrote = [i for i in range(1, len(stretch)) if stretch[i]["disk"][1] > stretch[i - 1]["disk"][1]]
        if len(wrote) >= 2:
            a, b = stretch[wrote[0] - 1], stretch[wrote[-1]]
            report["drive_span_write_bytes_per_second"] = (b["disk"][1] - a["disk"][1]) * 512 / (b["time"] - a["time"])
        # The drive's own share of the file by the last write.
        report["drive_share_of_file"] = min(1.0, written_sectors * 512 / max(1, report["file_bytes"]))
    with open(out, "w") as f:
        json.dump(report, f, indent=1)
    top = ", ".join(f"{wchan} {count}" for wchan, count in list(report["waits"].items())[:3])
    print(f"sampler: {report['samples']} samples over {seconds:.2f} s of writes: on a CPU {report['on_cpu']:.0%},"
          f" waiting for one {report['waiting_for_cpu']:.0%}"
          + (f" (its cgroup throttled by the quota {report['cgroup_throttled']:.0%} of the time, summed over"
             " the processors)" if "cgroup_throttled" in report else "")
          + f", held by write-back {report['held_by_writeback']:.0%} of samples; waits: {top or 'none'};"
          + (f" the drive wrote {report['drive_write_bytes_per_second'] / 1e6:.1f} MB/s, read"
             f" {report['drive_read_bytes'] / 1e6:.1f} MB, busy {report['drive_busy']:.0%}, had"
             f" {report['drive_share_of_file']:.0%} of the file by the last write" if "drive_busy" in report else "")
          + (f", {report['drive_span_write_bytes_per_second'] / 1e6:.1f} MB/s over its own span"
             if "drive_span_write_bytes_per_second" in report else ""))
    return None


if __name__ == "__main__":
    main()
