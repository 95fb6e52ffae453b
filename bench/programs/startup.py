#!/usr/bin/env python3
"""Start cost of `orvelmfa-cli --version`: CPU per start (rusage of the
child) against benchref-version, which prints the same line from a program
loading the same OpenSSL, zlib and C++ runtime libraries.

    python3 bench/programs/startup.py BIN_DIR [--json FILE] [--reps N]
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

STARTS = 20  # starts per repetition, so one figure is not one fork's noise


def libraries(path):
    """The shared libraries ldd lists for path, by name."""
    out = subprocess.run(["ldd", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    return sorted(line.split()[0] for line in out.splitlines()
                  if line.strip() and "vdso" not in line and "ld-linux" not in line)


def main():
    args = benchlib.arguments(__doc__.splitlines()[0], reps=15)
    cli, reference = benchlib.need(args.bin_dir, "orvelmfa-cli", "benchref-version")
    ours_libs, ref_libs = libraries(cli), libraries(reference)
    if ours_libs != ref_libs:
        sys.exit("startup: the reference loads %s, orvelmfa-cli %s" % (ref_libs, ours_libs))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    expected = subprocess.run([cli, "--version"], stdout=subprocess.PIPE, env=env).stdout
    if subprocess.run([reference], stdout=subprocess.PIPE, env=env).stdout != expected:
        sys.exit("startup: the reference prints something else than orvelmfa-cli --version")

    def starts(argv):
        def measure():
            runs = [benchlib.run(argv, env=env) for _ in range(STARTS)]
            return (sum(r.cpu for r in runs) / STARTS, sum(r.wall for r in runs) / STARTS,
                    sum(r.minflt for r in runs) / STARTS)
        return measure

    found = benchlib.interleaved(args.reps, {"ours": starts([cli, "--version"]),
                                             "reference": starts([reference])})
    cpu = {k: benchlib.median(v[0] for v in found[k]) * 1e3 for k in found}
    faults = {k: benchlib.median(v[2] for v in found[k]) for k in found}
    libs = ", ".join(n.split(".so")[0] for n in ours_libs)
    rows = [
        benchlib.row("orvelmfa-cli --version: CPU per start", cpu["ours"], cpu["reference"], "ms",
                     "C++ program printing the same line, loading the same %s" % libs, 1.3),
        benchlib.row("orvelmfa-cli --version: page faults per start", faults["ours"],
                     faults["reference"], "faults", "the same printing program", None),
    ]
    benchlib.report(rows, args.json)


if __name__ == "__main__":
    main()
