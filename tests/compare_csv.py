#!/usr/bin/env python3
"""Reads a comparison's CSV (simple_ssd_write_fp_watch --compare --csv) with Python's csv module and
checks every row against the JSON saved with its run.

Usage: compare_csv.py TABLE.csv facts|DIRECTORY
  facts      the JSONs are beside the timelines: the numbers and the facts must be theirs
  DIRECTORY  the JSONs were moved there: the numbers must be theirs, the facts (the size too) empty,
             not invented
"""
import csv
import json
import math
import os
import sys

NUMBERS = {  # the CSV's column: the JSON's key
    "figure_bits_per_second": "figure_bits_per_second",
    "drive_span_bits_per_second": "drive_span_bits_per_second",
    "median_bits_per_second": "median_second_bits_per_second",
    "p5_bits_per_second": "p5_second_bits_per_second",
    "p95_bits_per_second": "p95_second_bits_per_second",
    "fell_at_bytes": "fall_at_bytes",
    "fell_to_bits_per_second": "fall_to_bits_per_second",
    "backlog_bytes": "largest_backlog_bytes",
}
FACTS = {"device": "device", "host": "host", "kernel": "kernel", "file_system": "file_system", "date": "date"}


def main():
    table, where = sys.argv[1], sys.argv[2]
    with open(table, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        sys.exit("no rows")
    failures = []
    for row in rows:
        timeline = row["file"]
        json_name = timeline[: -len(".csv")] + ".json"
        if where != "facts":
            json_name = os.path.join(where, os.path.basename(json_name))
        with open(json_name) as f:
            saved = json.load(f)
        numbers = dict(NUMBERS)
        if where != "facts":
            del numbers["figure_bits_per_second"]  # the benchmark's line is in the JSON alone
        for column, key in numbers.items():
            cell, value = row[column], saved.get(key)
            if value is None:
                if cell != "":
                    failures.append(f"{timeline}: {column} is {cell!r}, the JSON has none")
            elif cell == "" or not math.isclose(float(cell), value, rel_tol=1e-9, abs_tol=1e-6):
                failures.append(f"{timeline}: {column} is {cell!r}, the JSON's {key} {value!r}")
        stalls = saved.get("stalls")
        if (row["stalls"] == "" and stalls is not None) or (row["stalls"] != "" and int(row["stalls"]) != len(stalls or [])):
            failures.append(f"{timeline}: stalls {row['stalls']!r}, the JSON lists {stalls!r}")
        size = str(saved["planned_bytes"]) if where == "facts" else ""
        if row["size_bytes"] != size:
            failures.append(f"{timeline}: size_bytes {row['size_bytes']!r}, expected {size!r}")
        for column, key in FACTS.items():
            expected = saved.get(key, "") if where == "facts" else ""
            if row[column] != expected:
                failures.append(f"{timeline}: {column} {row[column]!r}, expected {expected!r}")
        program = ("timed-sync" if saved["build_timed_sync"] else "buffered") if where == "facts" else ""
        if row["program"] != program:
            failures.append(f"{timeline}: program {row['program']!r}, expected {program!r}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
