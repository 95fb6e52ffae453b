#!/usr/bin/env python3
"""orvelmfa-cli waiting for a push approval (a pending method the test
server approves after N polls): CPU per minute when it polls every 5 s, and
peak memory after 1000 polls against after 10.

Waiting minutes is not needed: CPU = start + N x per poll + wall x at rest,
so runs of 10 and 110 polls at --poll-interval 0.05 give the cost of a poll,
and 10 polls at 1 s the cost of the time in between; a minute at 5 s is
12 polls and 60 s at rest. The reference is benchref-replay sending the same
recorded client frames for the same number of polls (a program asleep
between polls costs nothing). Memory runs poll at 10 ms.

    python3 bench/programs/clipoll.py BIN_DIR [--json FILE] [--reps N]
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

FAST, SLOW = 0.05, 1.0  # poll intervals (s) of the runs that split the cost
FEW, MANY = 10, 110


def polling_scenario(polls):
    data = benchlib.scenario("persist-disabled", user={"require_login": False})
    data["methods"][0]["poll"] = ["pending"] * polls + ["approved"]
    return data


def main():
    args = benchlib.arguments(__doc__.splitlines()[0], reps=3)
    cli, replay = benchlib.need(args.bin_dir, "orvelmfa-cli", "benchref-replay")
    with benchlib.workdir() as folder:
        env = benchlib.client_env(folder)

        def ours(polls, interval):
            def measure():
                with benchlib.TestServer(os.path.join(folder, "run"), polling_scenario(polls)) as s:
                    return benchlib.run([cli, "--method", "push", "--poll-interval", str(interval),
                                         s.address, "alice"], env=env, timeout=600)
            return measure

        scripts = {}
        for polls in (FEW, MANY):
            transcript = os.path.join(folder, "transcript-%d.jsonl" % polls)
            with benchlib.TestServer(os.path.join(folder, "record"), polling_scenario(polls),
                                     transcript) as s:
                benchlib.run([cli, "--method", "push", "--poll-interval", "0.01", s.address,
                              "alice"], env=env)
            frames = benchlib.transcript_frames(transcript)
            checks = sum(1 for d, _, f in frames if d == "recv" and f == "user-login2")
            if checks != polls + 4:
                raise RuntimeError("expected %d polls, the transcript has %d commands" % (
                    polls, checks))
            scripts[polls] = os.path.join(folder, "poll-%d.script" % polls)
            benchlib.replay_script(frames, scripts[polls])

        def reference(polls):
            def measure():
                with benchlib.TestServer(os.path.join(folder, "run"), polling_scenario(polls)) as s:
                    return benchlib.run([replay, str(s.port), scripts[polls]], env=env)
            return measure

        found = benchlib.interleaved(args.reps, {
            "few": ours(FEW, FAST), "many": ours(MANY, FAST), "slow": ours(FEW, SLOW),
            "ref-few": reference(FEW), "ref-many": reference(MANY),
            "mem-10": ours(10, 0.01), "mem-1000": ours(1000, 0.01)})
        cpu = {k: benchlib.median(r.cpu for r in v) for k, v in found.items()}
        wall = {k: benchlib.median(r.wall for r in v) for k, v in found.items()}
        hwm = {k: benchlib.median(r.maxrss_kb for r in v) / 1024 for k, v in found.items()}
        per_poll = (cpu["many"] - cpu["few"]) / (MANY - FEW)
        at_rest = max(0.0, (cpu["slow"] - cpu["few"]) / (wall["slow"] - wall["few"]))
        ours_minute = (12 * per_poll + 60 * at_rest) * 1e3
        ref_per_poll = (cpu["ref-many"] - cpu["ref-few"]) / (MANY - FEW)
        ref_minute = 12 * ref_per_poll * 1e3
        rows = [
            benchlib.row("orvelmfa-cli polling every 5 s: CPU per minute (12 polls from %d-%d polls "
                         "at %g s, time at rest from a run at %g s)" % (FEW, MANY, FAST, SLOW),
                         ours_minute, ref_minute, "ms/min",
                         "12 polls of the recorded frames replayed by a C++ program on a raw "
                         "socket, asleep in between", None),
            benchlib.row("orvelmfa-cli polling: CPU per poll", per_poll * 1e3, ref_per_poll * 1e3,
                         "ms", "the same replay, per poll", None),
            benchlib.row("orvelmfa-cli polling: CPU per minute at rest between polls",
                         at_rest * 60e3, 0.001, "ms/min",
                         "a program asleep (0, floored at 0.001 ms/min)", None),
            benchlib.row("orvelmfa-cli: peak memory after 1000 polls (at 10 ms) against after 10",
                         hwm["mem-1000"], hwm["mem-10"], "MB", "the same run after 10 polls",
                         1.05),
        ]
        benchlib.report(rows, args.json)


if __name__ == "__main__":
    main()
