#!/usr/bin/env python3
"""Prints ours/reference time ratios from a Google Benchmark JSON file."""
import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for run in runs:
        if run.get("run_type") == "aggregate":
            continue
        name = run["name"]
        for role in ("/ours", "/reference"):
            if role in name:
                thing = name.replace(role, "", 1)
                times.setdefault(thing, {})[role[1:]] = run["cpu_time"]
    width = max((len(t) for t in times), default=10)
    for thing, pair in sorted(times.items()):
        if "ours" in pair and "reference" in pair and pair["reference"] > 0:
            print(f"  {thing:<{width}}  ratio {pair['ours'] / pair['reference']:6.2f}"
                  f"  (ours {pair['ours']:.0f}, reference {pair['reference']:.0f})")
        else:
            print(f"  {thing:<{width}}  unpaired: {sorted(pair)}")


if __name__ == "__main__":
    main(sys.argv[1])
