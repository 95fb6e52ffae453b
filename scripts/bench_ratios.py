#!/usr/bin/env python3
"""Prints ours/reference time ratios from Google Benchmark JSON files.

    bench_ratios.py FILE.json...

For each "<Thing>/ours" and "<Thing>/reference" pair measured in the same run:
ours/reference CPU time (below 1 is faster), both times with their unit, and
what the reference is (the label the reference benchmark sets). Exits 1 when a
benchmark failed or a pair is incomplete.
"""
import json
import os
import sys


def rows(path):
    with open(path) as f:
        data = json.load(f)
    pairs, failed = {}, []
    for run in data.get("benchmarks", []):
        if run.get("run_type") == "aggregate":
            continue
        name = run["name"]
        if run.get("error_occurred"):
            failed.append("%s: %s" % (name, run.get("error_message", "failed")))
            continue
        for role in ("ours", "reference"):
            suffix = "/" + role
            if suffix in name:
                thing = name.replace(suffix, "", 1)
                pairs.setdefault(thing, {})[role] = run
    return data.get("context", {}), pairs, failed


SCALE = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def nanoseconds(run):
    return run["cpu_time"] * SCALE.get(run.get("time_unit", "ns"), 1)


def shown(run):
    """The time in the largest unit that keeps it at 1 or more."""
    ns = nanoseconds(run)
    for unit in ("s", "ms", "us"):
        if ns >= SCALE[unit]:
            return "%.1f %s" % (ns / SCALE[unit], unit)
    return "%.1f ns" % ns


def main(paths):
    status = 0
    debug_library = False
    print("ratio = ours/reference CPU time, both measured in this run: below 1 is faster, above 1 slower")
    for path in paths:
        context, pairs, failed = rows(path)
        debug_library |= context.get("library_build_type") == "debug"
        print("== %s" % os.path.splitext(os.path.basename(path))[0])
        width = max((len(t) for t in pairs), default=10)
        for thing, pair in sorted(pairs.items()):
            if "ours" in pair and "reference" in pair and pair["reference"]["cpu_time"] > 0:
                ours, ref = pair["ours"], pair["reference"]
                # Both sides in one unit, so the ratio is of like with like.
                ratio = nanoseconds(ours) / nanoseconds(ref)
                label = ref.get("label") or "%s/reference" % thing
                print("  %-*s  ours/reference %5.2f (below 1 is faster)  ours %s, reference %s: %s"
                      % (width, thing, ratio, shown(ours), shown(ref), label))
            else:
                print("  %-*s  unpaired: only %s" % (width, thing, ", ".join(sorted(pair))))
                status = 1
        for line in failed:
            print("  failed: %s" % line)
            status = 1
    if debug_library:
        print("note: Debian's Google Benchmark library calls itself a DEBUG build; that is the library's"
              " own assertions, not this project's code (built with optimisation), and it costs ours and"
              " the reference alike, so the ratios stand.")
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) >= 2 else 2)
    sys.exit(main(sys.argv[1:]))
