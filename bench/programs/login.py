#!/usr/bin/env python3
"""A whole one-time-code login with orvelmfa-cli against the test server
(scenario "code" without a password login, --method otp, the code on
standard input), wall and CPU time of the client process, against
benchref-replay sending the same recorded client frames on a raw socket to
the same server and reading its frames. Each run gets a fresh server.

    python3 bench/programs/login.py BIN_DIR [--json FILE] [--reps N] [--profile]

--profile also counts instructions of one run of each under valgrind's
callgrind and prints them by shared object, to show where the time goes.
"""

import collections
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

CODE = b"246810\n"


def login_scenario():
    return benchlib.scenario("code", user={"require_login": False})


def record(folder, cli, env):
    """The frames of one login, from the server's transcript."""
    transcript = os.path.join(folder, "transcript.jsonl")
    with benchlib.TestServer(os.path.join(folder, "record"), login_scenario(), transcript) as s:
        benchlib.run([cli, "--method", "otp", s.address, "alice"], env=env, stdin_data=CODE)
    frames = benchlib.transcript_frames(transcript)
    with open(transcript) as f:
        if sum('"event": "connected"' in line for line in f) != 1:
            raise RuntimeError("the login used more than one connection")
    return frames


def instructions_by_object(argv, env, stdin_data, folder):
    """Instructions of one run under callgrind, summed by shared object."""
    out = os.path.join(folder, "callgrind.out")
    benchlib.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                 env=env, stdin_data=stdin_data, timeout=300)
    totals = collections.Counter()
    names = {}
    obj = None
    with open(out) as f:
        for line in f:
            m = re.match(r"(c?)ob=\((\d+)\)(?: (.*))?", line)
            if m:
                # A name is given once, where it first appears (either form).
                if m.group(3):
                    names[m.group(2)] = os.path.basename(m.group(3).strip())
                if not m.group(1):
                    obj = names.get(m.group(2))
                continue
            if line.startswith("calls="):
                next(f)  # the call's inclusive cost, counted in the callee
                continue
            m = re.match(r"[+-]?\d+ (\d+)", line) or re.match(r"\* (\d+)", line)
            if m and obj:
                totals[obj] += int(m.group(1))
    return totals


def profile(folder, cli, replay, replay_tls, script, env):
    if not shutil.which("valgrind"):
        print("(no valgrind: no profile)")
        return
    for name, argv, stdin_data in (
            ("orvelmfa-cli", [cli, "--method", "otp", None, "alice"], CODE),
            ("benchref-replay", [replay, None, script], None),
            ("benchref-replay-tls", [replay_tls, None, script], None)):
        with benchlib.TestServer(os.path.join(folder, "profile"), login_scenario()) as s:
            argv = [s.address if a is None and name == "orvelmfa-cli" else
                    str(s.port) if a is None else a for a in argv]
            totals = instructions_by_object(argv, env, stdin_data, folder)
        total = sum(totals.values())
        print("%s: %.2f M instructions" % (name, total / 1e6))
        for obj, n in totals.most_common(8):
            print("  %-28s %8.2f M  %5.1f%%" % (obj, n / 1e6, 100.0 * n / total))


def main():
    args = benchlib.arguments(__doc__.splitlines()[0], reps=11,
                              flags=[("--profile", "instructions by shared object (callgrind)")])
    cli, replay, replay_tls = benchlib.need(args.bin_dir, "orvelmfa-cli", "benchref-replay",
                                            "benchref-replay-tls")
    with benchlib.workdir() as folder:
        env = benchlib.client_env(folder)
        frames = record(folder, cli, env)
        script = os.path.join(folder, "login.script")
        benchlib.replay_script(frames, script)

        def ours():
            with benchlib.TestServer(os.path.join(folder, "run"), login_scenario()) as s:
                return benchlib.run([cli, "--method", "otp", s.address, "alice"], env=env,
                                    stdin_data=CODE)

        def reference():
            with benchlib.TestServer(os.path.join(folder, "run"), login_scenario()) as s:
                return benchlib.run([replay, str(s.port), script], env=env)

        def reference_tls():
            with benchlib.TestServer(os.path.join(folder, "run"), login_scenario()) as s:
                return benchlib.run([replay_tls, str(s.port), script], env=env)

        found = benchlib.interleaved(args.reps, {"ours": ours, "reference": reference,
                                                 "tls": reference_tls})
        m = {k: {f: benchlib.median(getattr(r, f) for r in v)
                 for f in ("cpu", "wall", "minflt", "maxrss_kb")} for k, v in found.items()}
        what = "C++ replay of the recorded client frames on a raw socket, same server (%d frames)" % (
            len(frames))
        rows = [
            benchlib.row("orvelmfa-cli one-time-code login: CPU", m["ours"]["cpu"] * 1e3,
                         m["reference"]["cpu"] * 1e3, "ms", what, 2.0),
            benchlib.row("orvelmfa-cli one-time-code login: CPU beyond loading OpenSSL",
                         m["ours"]["cpu"] * 1e3, m["tls"]["cpu"] * 1e3, "ms",
                         "the same replay, also loading OpenSSL and zlib as ours does", None),
            benchlib.row("orvelmfa-cli one-time-code login: wall", m["ours"]["wall"] * 1e3,
                         m["reference"]["wall"] * 1e3, "ms", what, None),
            benchlib.row("orvelmfa-cli one-time-code login: page faults", m["ours"]["minflt"],
                         m["reference"]["minflt"], "faults", "the same replay", None),
            benchlib.row("orvelmfa-cli one-time-code login: peak memory",
                         m["ours"]["maxrss_kb"] / 1024, m["reference"]["maxrss_kb"] / 1024, "MB",
                         "the same replay", None),
        ]
        benchlib.report(rows, args.json)
        if args.profile:
            profile(folder, cli, replay, replay_tls, script, env)


if __name__ == "__main__":
    main()
