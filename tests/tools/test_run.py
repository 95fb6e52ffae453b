#!/usr/bin/env python3
"""The commands a newcomer types first: ./run's help and its refusal of an
unknown command, and the benchmark report's rows, checked on a report of the
form the benchmark library writes."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
RUN = os.path.join(SOURCE_DIR, "run")
RATIOS = os.path.join(SOURCE_DIR, "scripts", "bench_ratios.py")


def run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)


class RunHelpTest(unittest.TestCase):
    def test_help_forms(self):
        for args in ((), ("help",), ("-h",), ("--help",)):
            with self.subTest(args=args):
                r = run(RUN, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                for command in ("demo", "test", "build", "bench", "package", "format", "help"):
                    self.assertRegex(r.stdout, r"(?m)^  %s\b" % command)

    def test_unknown_command(self):
        r = run(RUN, "frobnicate")
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown command 'frobnicate'", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_bench_help_needs_no_build(self):
        for args in (("bench", "--help"), ("bench", "-h")):
            with self.subTest(args=args):
                r = run(RUN, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("ours/reference", r.stdout)


def bench_run(name, cpu, unit="ns", label=None, error=None):
    run = {"name": name, "run_name": name, "run_type": "iteration", "iterations": 100,
           "real_time": cpu, "cpu_time": cpu, "time_unit": unit}
    if label:
        run["label"] = label
    if error:
        run["error_occurred"] = True
        run["error_message"] = error
    return run


class BenchRatiosTest(unittest.TestCase):
    def report(self, runs, build_type="debug"):
        f = tempfile.NamedTemporaryFile("w", suffix=".json", prefix="strings_bench", delete=False)
        self.addCleanup(os.unlink, f.name)
        json.dump({"context": {"library_build_type": build_type}, "benchmarks": runs}, f)
        f.close()
        return f.name

    def test_rows(self):
        cases = (
            # runs, expected row text, exit status
            ([bench_run("Append/ours", 50.0), bench_run("Append/reference", 100.0, label="std::string")],
             "Append  ours/reference  0.50 (below 1 is faster)  ours 50.0 ns, reference 100.0 ns: std::string", 0),
            # Units differ: the ratio compares like with like.
            ([bench_run("Md5/ours", 2.0, "ms"), bench_run("Md5/reference", 1000.0, "us")],
             "Md5  ours/reference  2.00 (below 1 is faster)  ours 2.0 ms, reference 1.0 ms: Md5/reference", 0),
            # Large counts read in a larger unit.
            ([bench_run("Zip/ours", 655802.1), bench_run("Zip/reference", 999.0)],
             "ours 655.8 us, reference 999.0 ns", 0),
            ([bench_run("Lonely/ours", 5.0)], "Lonely  unpaired: only ours", 1),
            ([bench_run("Broken/ours", 5.0, error="iconv_open failed"), bench_run("Broken/reference", 5.0)],
             "failed: Broken/ours: iconv_open failed", 1),
        )
        for runs, row, status in cases:
            with self.subTest(row=row):
                r = run(sys.executable, RATIOS, self.report(runs))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(row, r.stdout)
                self.assertIn("below 1 is faster, above 1 slower", r.stdout.splitlines()[0])

    def test_debug_library_is_explained_once(self):
        runs = [bench_run("A/ours", 1.0), bench_run("A/reference", 1.0)]
        r = run(sys.executable, RATIOS, self.report(runs), self.report(runs))
        self.assertEqual(r.stdout.count("DEBUG build"), 1)
        r = run(sys.executable, RATIOS, self.report(runs, "release"))
        self.assertNotIn("DEBUG", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
