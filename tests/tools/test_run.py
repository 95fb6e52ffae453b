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


def bench_run(name, cpu, unit="ns", label=None, error=None, repetition=None, **counters):
    run = {"name": name, "run_name": name, "run_type": "iteration", "iterations": 100,
           "real_time": cpu, "cpu_time": cpu, "time_unit": unit}
    if repetition is not None:
        run["repetition_index"] = repetition
    if label:
        run["label"] = label
    if error:
        run["error_occurred"] = True
        run["error_message"] = error
    run.update(counters)
    return run


class BenchRatiosTest(unittest.TestCase):
    def report(self, runs, build_type="debug"):
        f = tempfile.NamedTemporaryFile("w", suffix=".json", prefix="strings_bench", delete=False)
        self.addCleanup(os.unlink, f.name)
        json.dump({"context": {"library_build_type": build_type}, "benchmarks": runs}, f)
        f.close()
        return f.name

    def rows_file(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".jsonl", prefix="window_bench", delete=False)
        self.addCleanup(os.unlink, f.name)
        f.write(text)
        f.close()
        return f.name

    def test_rows(self):
        cases = (
            # runs, expected row text, exit status
            ([bench_run("Append/ours", 50.0), bench_run("Append/reference", 100.0, label="std::string")],
             "| Append | 50.0 ns | 100.0 ns: std::string | 0.50 | <= 1.20 | met |", 0),
            # Units differ: the ratio compares like with like.
            ([bench_run("Md5/ours", 2.0, "ms"), bench_run("Md5/reference", 1000.0, "us")],
             "| Md5 | 2.0 ms | 1.0 ms: Md5/reference | 2.00 | <= 1.20 | MISSED |", 0),
            # Large counts read in a larger unit.
            ([bench_run("Zip/ours", 655802.1), bench_run("Zip/reference", 999.0)],
             "| Zip | 655.8 us | 999.0 ns: Zip/reference |", 0),
            # Medians of the repetitions, the range of their ratios, and a
            # target the reference sets; run options leave the name.
            ([bench_run("Read/ours/real_time", c, repetition=i) for i, c in enumerate((10.0, 12.0, 30.0))] +
             [bench_run("Read/reference/real_time", c, label="read(2)", repetition=i, target=1.1)
              for i, c in enumerate((10.0, 10.0, 10.0))],
             "| Read | 12.0 ns | 10.0 ns: read(2) | 1.20 (1.00-3.00) | <= 1.10 | MISSED |", 0),
            # A counter both sides report is a row of its own, without a target.
            ([bench_run("Bomb/ours", 5.0, peak=1.5), bench_run("Bomb/reference", 5.0, label="zlib", peak=1.0)],
             "| Bomb peak | 1.5 | 1: zlib | 1.50 | - | - |", 0),
            ([bench_run("Lonely/ours", 5.0)], "failed: Lonely: unpaired: only ours", 1),
            ([bench_run("Broken/ours", 5.0, error="iconv_open failed"), bench_run("Broken/reference", 5.0)],
             "failed: Broken/ours: iconv_open failed", 1),
        )
        for runs, row, status in cases:
            with self.subTest(row=row):
                r = run(sys.executable, RATIOS, self.report(runs))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(row, r.stdout)
                self.assertIn("below 1 is faster, above 1 slower", r.stdout.splitlines()[0])

    def test_rows_of_scripts_merge_into_the_table(self):
        cases = (
            # JSON-lines text, expected text, exit status
            ('# measured under Xvfb\n\n{"figure": "WindowStart", "ours": 412, "reference": 340, "unit": "ms",'
             ' "reference_does": "a minimal Qt dialog", "target": 1.15, "ratio_range": [1.1, 1.3]}\n',
             "| WindowStart | 412 ms | 340 ms: a minimal Qt dialog | 1.21 (1.10-1.30) | <= 1.15 | MISSED |", 0),
            ('{"figure": "Polls", "ours": 10, "reference": 10, "unit": "MB", "reference_does": "after 10"}\n',
             "| Polls | 10 MB | 10 MB: after 10 | 1.00 | - | - |", 0),
            ('{"figure": "NoReference", "ours": 1, "unit": "ms"}\n', "missing reference, reference_does", 1),
            ("not json\n", ":1: ", 1),
        )
        runs = [bench_run("A/ours", 1.0), bench_run("A/reference", 1.0)]
        for text, expected, status in cases:
            with self.subTest(expected=expected):
                r = run(sys.executable, RATIOS, "--rows", self.rows_file(text), self.report(runs))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout)
                self.assertIn("| A | 1.0 ns |", r.stdout)

    def test_table_is_written_with_the_machine(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "bench", "results.md")
            runs = [bench_run("A/ours", 1.0), bench_run("A/reference", 2.0, label="memcpy")]
            r = run(sys.executable, RATIOS, "--out", out, "--compiler", "g++ (Debian 12.2.0-14) 12.2.0",
                    self.report(runs))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(out) as f:
                text = f.read()
            self.assertIn("%d cores" % os.cpu_count(), text)
            self.assertIn("compiler g++ (Debian 12.2.0-14) 12.2.0", text)
            self.assertRegex(text, r"Measured \d{4}-\d\d-\d\d")
            self.assertIn("| A | 1.0 ns | 2.0 ns: memcpy | 0.50 | <= 1.20 | met |", text)

    def test_debug_library_is_explained_once(self):
        runs = [bench_run("A/ours", 1.0), bench_run("A/reference", 1.0)]
        r = run(sys.executable, RATIOS, self.report(runs), self.report(runs))
        self.assertEqual(r.stdout.count("DEBUG build"), 1)
        r = run(sys.executable, RATIOS, self.report(runs, "release"))
        self.assertNotIn("DEBUG", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
