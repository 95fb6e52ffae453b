#!/usr/bin/env python3
"""The commands a newcomer types first: ./run's help and its refusal of an
unknown command; what ./run demo builds, what ./run test says before it
builds and how its summary counts (a copy of ./run in a scratch folder, with
cmake and the helper scripts stubbed and the real ctest on a tiny project);
and the benchmark report's rows, checked on a report of the form the
benchmark library writes."""

import json
import os
import re
import shutil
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


# Stand-ins for the tools ./run calls. cmake and the demo only say how they
# were called; ctest is the real one, run on the tiny project below.
STUBS = {
    "bin/dpkg-query": "#!/bin/sh\nprintf 'install ok installed'\n",
    "bin/cmake": "#!/bin/sh\necho \"stub cmake $*\" | tee -a \"$STUB_LOG\"\n"
                 "case \" $* \" in *' --build '*) exit \"${STUB_BUILD_STATUS:-0}\" ;; esac\n",
    "bin/ctest": "#!/bin/sh\nexec \"$REAL_CTEST\" --test-dir \"$TINY_BUILD\" --output-on-failure\n",
    "scripts/check-layers": "",
    "scripts/fuzz-short": "#!/bin/sh\necho '-- one (1s)'\n",
    "scripts/demo": "#!/bin/sh\necho \"stub demo $*\"\n",
}

# A project whose tests pass, skip, and pass or fail as TINY_STATUS says.
TINY = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME as_told COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/status.sh)
""",
    "status.sh": 'exit "${TINY_STATUS:-0}"\n',
}


class RunBuildsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvel-run-test-")
        cls.tiny = os.path.join(cls.tmp.name, "tiny")
        os.mkdir(cls.tiny)
        for name, text in TINY.items():
            with open(os.path.join(cls.tiny, name), "w") as f:
                f.write(text)
        r = run("cmake", "-S", cls.tiny, "-B", os.path.join(cls.tiny, "build"))
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.tmp.name)
        shutil.copy(RUN, os.path.join(self.root, "run"))
        for name, text in STUBS.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.root, "stub.log")
        os.mkdir(os.path.join(self.root, "build"))

    def run_copy(self, *args, **env):
        full = dict(os.environ, PATH=os.path.join(self.root, "bin") + os.pathsep + os.environ["PATH"],
                    STUB_LOG=self.log, REAL_CTEST=shutil.which("ctest"),
                    TINY_BUILD=os.path.join(self.tiny, "build"), JOBS="2", **env)
        return subprocess.run([os.path.join(self.root, "run")] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60, env=full)

    def builds(self):
        with open(self.log) as f:
            return [line.split()[3:] for line in f if " --build " in line]

    def test_demo_builds_only_what_it_runs(self):
        r = self.run_copy("demo", "--scenario", "login")
        self.assertEqual(r.returncode, 0, r.stdout)
        builds = self.builds()
        self.assertEqual(len(builds), 1, builds)
        self.assertEqual(builds[0][0], os.path.join(self.root, "build"))
        targets = builds[0][builds[0].index("--target") + 1:]
        self.assertEqual(targets, ["orvelmfa", "orvelmfa-cli", "vqcmd"])
        self.assertIn("stub demo %s/build/bin --scenario login" % self.root, r.stdout)
        # Each is a program of the project.
        sources = ""
        for folder, _, files in os.walk(SOURCE_DIR):
            if "CMakeLists.txt" in files and not os.path.relpath(folder, SOURCE_DIR).startswith("build"):
                with open(os.path.join(folder, "CMakeLists.txt")) as f:
                    sources += f.read()
        for target in targets:
            self.assertRegex(sources, r"add_executable\(%s\b" % re.escape(target))

    def test_test_says_what_it_builds_first(self):
        r = self.run_copy("test", STUB_BUILD_STATUS="1")
        self.assertNotEqual(r.returncode, 0)
        heading, _, rest = r.stdout.partition("stub cmake --build")
        self.assertTrue(rest, r.stdout)
        self.assertIn("three builds", heading)
        for build in ("build/", "build-asan/", "build-tsan/"):
            self.assertIn(build, heading)
        self.assertRegex(heading, r"about \d+ minutes")

    def test_summary_counts_skipped_tests(self):
        cases = (
            # status of the third test, exit status, summary of each build
            ("0", 0, "2 tests passed, 1 skipped"),
            ("1", 1, "1 of 3 tests failed, 1 skipped"),
        )
        for status, code, summary in cases:
            with self.subTest(status=status):
                r = self.run_copy("test", TINY_STATUS=status)
                self.assertEqual(r.returncode, code, r.stdout)
                line = r.stdout.splitlines()[-1]
                self.assertRegex(line, r"^summary: release %s, sanitizers %s, thread sanitizer %s, 1 fuzz targets"
                                 % ((re.escape(summary),) * 3))
        # The next run says how long this one took.
        r = self.run_copy("test", STUB_BUILD_STATUS="1")
        self.assertRegex(r.stdout.partition("stub cmake --build")[0], r"last run here took \d+m\d+s with 2 jobs")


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
