#!/usr/bin/env python3
"""What watching costs the benchmark: its figure run alone beside its figure run under
`simple_ssd_write_fp_watch`, both pinned to the same CPUs with taskset, each the median of several
runs taken in turn; and the watcher's own CPU time per second of run (its state sampling every
10 ms, its rows, the relay). A benchmark that reports figures, not a test: run it by hand after a
change to sampling, on a quiet machine.

Usage: watch_cost.py WATCHER BENCHMARK [REPETITIONS [CPUS [DIRECTORY]]]
  WATCHER    the watcher's binary (build/tests/watch_run/simple_ssd_write_fp_watch)
  BENCHMARK  a build of the benchmark to run, copied beside the watcher as simple_ssd_write_fp
             (build/tests/ssd_medium: 16 MB; build/tests/watch_run/simple_ssd_write_fp: 48 MB)
  REPETITIONS  of each kind (default 7)
  CPUS       taskset's list (default 2,3)
  DIRECTORY  where "messages" is written (default: a temporary directory under the current one)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd):
    """Runs `command`: its standard output and error, status and wall seconds."""
    started = time.monotonic()
    child = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    return child.stdout.decode(errors="replace"), child.stderr.decode(errors="replace"), child.returncode, seconds


def figure_of(text):
    try:
        return float(text.strip().splitlines()[-1].split()[0])
    except (IndexError, ValueError):
        return None


def last_row(timeline):
    with open(timeline) as rows:
        lines = rows.read().splitlines()
    header = lines[0].split(",")
    return dict(zip(header, lines[-1].split(","))) if len(lines) > 1 else {}


def children_cpu():
    """The CPU seconds of every process reaped so far, and of those they reaped."""
    usage = os.times()
    return usage.children_user + usage.children_system


def run_alone(benchmark, cpus, work):
    before = children_cpu()
    out, err, status, seconds = timed(["taskset", "-c", cpus, benchmark], work)
    return figure_of(out), status, seconds, children_cpu() - before, err


def run_watched(watcher, cpus, work):
    timeline = os.path.join(work, "cost.timeline.csv")
    before = children_cpu()
    out, err, status, seconds = timed(
        ["taskset", "-c", cpus, watcher, "--no-picture", "--no-json", "--timeline", timeline], work)
    cpu = children_cpu() - before
    row = last_row(timeline) if os.path.exists(timeline) else {}
    benchmark_cpu = int(row.get("program_on_cpu_ns") or 0) / 1e9
    samples = int(row.get("program_samples") or 0)
    run_seconds = float(row.get("seconds") or seconds)
    return figure_of(out), status, seconds, cpu, benchmark_cpu, samples, run_seconds, err


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    watcher_source = os.path.abspath(sys.argv[1])
    benchmark_source = os.path.abspath(sys.argv[2])
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    cpus = sys.argv[4] if len(sys.argv) > 4 else "2,3"
    place = sys.argv[5] if len(sys.argv) > 5 else os.getcwd()
    if shutil.which("taskset") is None:
        sys.exit("watch_cost.py needs taskset (util-linux)")
    with tempfile.TemporaryDirectory(prefix="watch_cost.", dir=place) as work:
        binaries = os.path.join(work, "bin")
        os.mkdir(binaries)
        watcher = os.path.join(binaries, "simple_ssd_write_fp_watch")
        benchmark = os.path.join(binaries, "simple_ssd_write_fp")
        shutil.copy2(watcher_source, watcher)
        shutil.copy2(benchmark_source, benchmark)
        alone, watched, watcher_share, rates, failures = [], [], [], [], []
        for repetition in range(repetitions):
            # In turn, so that a drift of the machine's state falls on both kinds alike.
            figure, status, seconds, _, err = run_alone(benchmark, cpus, work)
            if status == 0 and figure is not None:
                alone.append(figure)
            else:
                failures.append(f"alone, run {repetition + 1}: status {status}: {err.strip()[-200:]}")
            figure, status, seconds, cpu, benchmark_cpu, samples, run_seconds, err = run_watched(watcher, cpus, work)
            if status == 0 and figure is not None:
                watched.append(figure)
                watcher_share.append(max(0.0, cpu - benchmark_cpu) / seconds)
                if run_seconds > 0:
                    rates.append(samples / run_seconds)
            else:
                failures.append(f"watched, run {repetition + 1}: status {status}: {err.strip()[-200:]}")
        print(f"benchmark {benchmark_source}, {repetitions} runs of each kind on CPUs {cpus}, in {place}")
        print(f"  the figure alone:   median {median(alone):.4f} (of {len(alone)}: "
              f"{', '.join(f'{v:.4f}' for v in alone)})")
        print(f"  the figure watched: median {median(watched):.4f} (of {len(watched)}: "
              f"{', '.join(f'{v:.4f}' for v in watched)})")
        if alone and watched:
            print(f"  watched / alone: {median(watched) / median(alone):.3f}; the spread alone "
                  f"{min(alone):.4f} to {max(alone):.4f}")
        print(f"  the watcher's own CPU time: median {median(watcher_share) * 1000:.1f} ms a second of run")
        print(f"  the benchmark's state samples: median {median(rates):.1f} a second")
        for failure in failures:
            print("  " + failure)


if __name__ == "__main__":
    main()
