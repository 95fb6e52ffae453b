#!/usr/bin/env python3
"""Prints the benchmark table: ours against a reference measured in the same run.

    bench_ratios.py [--rows FILE.jsonl]... [--out FILE.md] [--compiler TEXT] [FILE.json...]

FILE.json: Google Benchmark JSON output. Each "<Thing>/ours" and
"<Thing>/reference" pair makes a row: the median CPU time of each over the
repetitions, ours/median reference (below 1 is faster) with the range of the
ratios of the repetitions, the target and whether the ratio meets it. The
reference benchmark's label says what it does; a counter "target" on it sets
the row's target (else 1.2). Counters both sides report (such as a peak memory)
make rows of their own, without a target.

--rows FILE.jsonl: rows measured by scripts, one JSON object a line (blank
lines and lines starting with "#" are skipped):
    {"figure": "WindowStart", "ours": 412, "reference": 340, "unit": "ms",
     "reference_does": "a minimal Qt dialog started the same way",
     "target": 1.15, "ratio_range": [1.18, 1.25]}
"figure", "ours", "reference", "unit" and "reference_does" are required;
"target" (null or missing: none) and "ratio_range" ([low, high]) are optional.

--out FILE.md: also writes the table there, headed by the date, the core
count, the compiler and the load average. Exits 1 when a benchmark failed, a
pair is incomplete or a row is malformed.
"""
import json
import os
import re
import statistics
import sys
import time

DEFAULT_TARGET = 1.2
SCALE = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
# Counters that are not figures of their own.
NOT_FIGURES = {"target", "bytes_per_second", "items_per_second"}


def nanoseconds(run):
    return run["cpu_time"] * SCALE.get(run.get("time_unit", "ns"), 1)


def shown_time(ns):
    """The time in the largest unit that keeps it at 1 or more."""
    for unit in ("s", "ms", "us"):
        if ns >= SCALE[unit]:
            return "%.1f %s" % (ns / SCALE[unit], unit)
    return "%.1f ns" % ns


def figure_name(name):
    # Run options the library appends to a name are not part of the figure.
    return re.sub(r"/(iterations:\d+|process_time|real_time|manual_time|repeats:\d+)", "", name)


class Row:
    def __init__(self, figure, ours, reference, does, ratio, ratio_range=None, target=None):
        self.figure, self.ours, self.reference, self.does = figure, ours, reference, does
        self.ratio, self.ratio_range, self.target = ratio, ratio_range, target

    def cells(self):
        ratio = "%.2f" % self.ratio
        if self.ratio_range and len(self.ratio_range) == 2:
            ratio += " (%.2f-%.2f)" % tuple(self.ratio_range)
        if self.target is None:
            target, met = "-", "-"
        else:
            target = "<= %.2f" % self.target
            met = "met" if self.ratio <= self.target else "MISSED"
        return [self.figure, self.ours, "%s: %s" % (self.reference, self.does), ratio, target, met]


def benchmark_rows(path):
    """Rows, failures and whether the benchmark library is a debug build."""
    with open(path) as f:
        data = json.load(f)
    runs, failed = {}, []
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
                thing = figure_name(name.replace(suffix, "", 1))
                runs.setdefault(thing, {}).setdefault(role, []).append(run)
    rows, unpaired = [], []
    for thing, pair in sorted(runs.items()):
        if "ours" not in pair or "reference" not in pair:
            unpaired.append("%s: unpaired: only %s" % (thing, ", ".join(sorted(pair))))
            continue
        ours, ref = pair["ours"], pair["reference"]
        ours_ns = statistics.median(nanoseconds(r) for r in ours)
        ref_ns = statistics.median(nanoseconds(r) for r in ref)
        if ref_ns <= 0:
            unpaired.append("%s: the reference took no time" % thing)
            continue
        label = next((r.get("label") for r in ref if r.get("label")), "%s/reference" % thing)
        target = ref[0].get("target", DEFAULT_TARGET)
        rows.append(Row(thing, shown_time(ours_ns), shown_time(ref_ns), label, ours_ns / ref_ns,
                        ratio_range(ours, ref, nanoseconds), target))
        # Figures both sides count, such as a peak memory.
        for counter in sorted(set(ours[0]) & set(ref[0])):
            if counter in NOT_FIGURES or counter in RUN_FIELDS or not is_number(ours[0][counter]):
                continue
            o = statistics.median(r[counter] for r in ours)
            c = statistics.median(r[counter] for r in ref)
            if c > 0:
                rows.append(Row("%s %s" % (thing, counter), "%.3g" % o, "%.3g" % c, label, o / c,
                                ratio_range(ours, ref, lambda r: r[counter])))
    return rows, failed + unpaired, data.get("context", {})


RUN_FIELDS = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
              "iterations", "real_time", "cpu_time", "time_unit", "family_index",
              "per_family_instance_index", "label", "aggregate_name", "aggregate_unit",
              "error_occurred", "error_message"}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def ratio_range(ours, ref, value):
    """Lowest and highest ratio of repetitions with the same index, or None."""
    by_index = {r.get("repetition_index", i): value(r) for i, r in enumerate(ref)}
    ratios = [value(r) / by_index[r.get("repetition_index", i)] for i, r in enumerate(ours)
              if by_index.get(r.get("repetition_index", i), 0) > 0]
    return [min(ratios), max(ratios)] if len(ratios) > 1 else None


def script_rows(path):
    rows, problems = [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            try:
                r = json.loads(line)
                missing = [k for k in ("figure", "ours", "reference", "unit", "reference_does")
                           if k not in r]
                if missing:
                    raise ValueError("missing " + ", ".join(missing))
                ours, ref = float(r["ours"]), float(r["reference"])
                if ref <= 0:
                    raise ValueError("the reference must be above 0")
                target = r.get("target")
                rows.append(Row(str(r["figure"]), "%g %s" % (ours, r["unit"]), "%g %s" % (ref, r["unit"]),
                                str(r["reference_does"]), ours / ref, r.get("ratio_range"),
                                None if target is None else float(target)))
            except (ValueError, TypeError, AttributeError) as e:
                problems.append("%s: %s" % (where, e))
    return rows, problems


HEADER = ["figure", "ours", "reference: what it does", "ours/reference (range)", "target", ""]


def table(groups):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    for title, rows in groups:
        if rows:
            lines.append("| **%s** |" % title + " |" * (len(HEADER) - 1))
        for row in rows:
            lines.append("| " + " | ".join(c.replace("|", "\\|") for c in row.cells()) + " |")
    return lines


def machine(compiler):
    load = "%.1f %.1f %.1f" % os.getloadavg() if hasattr(os, "getloadavg") else "unknown"
    return ["Measured %s on %d cores (load average %s), compiler %s." % (
        time.strftime("%Y-%m-%d %H:%M %Z"), os.cpu_count() or 0, load, compiler or "unknown")]


def main(argv):
    rows_files, paths, out, compiler = [], [], None, None
    args = iter(argv)
    for a in args:
        if a in ("--rows", "--out", "--compiler"):
            value = next(args, None)
            if value is None:
                print("bench_ratios.py: %s needs a value" % a, file=sys.stderr)
                return 2
            if a == "--rows":
                rows_files.append(value)
            elif a == "--out":
                out = value
            else:
                compiler = value
        else:
            paths.append(a)
    status, debug_library, groups, problems = 0, False, [], []
    for path in paths:
        rows, bad, context = benchmark_rows(path)
        debug_library |= context.get("library_build_type") == "debug"
        groups.append((os.path.splitext(os.path.basename(path))[0], rows))
        problems += bad
    for path in rows_files:
        rows, bad = script_rows(path)
        groups.append((os.path.splitext(os.path.basename(path))[0], rows))
        problems += bad
    lines = ["ratio = ours/reference (median over the repetitions; the range is that of the"
             " repetitions' ratios), both measured in this run: below 1 is faster, above 1 slower", ""]
    lines += table(groups)
    for p in problems:
        lines.append("failed: %s" % p)
        status = 1
    if debug_library:
        lines.append("")
        lines.append("note: Debian's Google Benchmark library calls itself a DEBUG build; that is the"
                     " library's own assertions, not this project's code (built with optimisation), and"
                     " it costs ours and the reference alike, so the ratios stand.")
    print("\n".join(lines))
    if out:
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with open(out, "w") as f:
            f.write("# Benchmarks\n\n" + "\n".join(machine(compiler) + [""] + lines) + "\n")
        print("\nwritten to %s" % out)
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) >= 2 else 2)
    sys.exit(main(sys.argv[1:]))
