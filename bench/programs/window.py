#!/usr/bin/env python3
"""The window under Xvfb against benchref-dialog, a Qt Widgets dialog with a
label and two buttons started the same way: time from exec to the first
drawing into a mapped window (the X server's Damage events, seen by
benchref-firstpaint), peak memory (VmHWM) on the choice page, and CPU while
the window waits on the choice page and while it polls with the spinner
shown (against the dialog and against the dialog playing the same
animation, resources/images/spinner.gif).

    python3 bench/programs/window.py BIN_DIR [--json FILE] [--reps N] [--stay S]
"""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

SPINNER = os.path.join(benchlib.SOURCE_DIR, "resources", "images", "spinner.gif")
SETTLE = 1.5  # seconds after the first paint before a page is sampled


def choice_scenario():
    """Two methods: the window stops on the choice page and waits."""
    return benchlib.scenario("poll-approve", user={"require_login": False})


def spinner_scenario():
    """One push method that stays pending: the window polls at once."""
    data = benchlib.scenario("persist-disabled", user={"require_login": False})
    for m in data["methods"]:
        m["poll"] = ["pending"]
    return data


def firstpaint(timer, argv, env, settle=0.0, stay=0.0):
    """The key/value figures benchref-firstpaint prints for one start."""
    out = subprocess.run([timer, "--settle", str(settle), "--stay", str(stay), "--"] + argv,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=120 + settle + stay)
    if out.returncode != 0:
        raise RuntimeError("benchref-firstpaint %s: %s" % (argv[0], out.stderr.decode()))
    words = out.stdout.decode().split()
    return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def main():
    args = benchlib.arguments(__doc__.splitlines()[0], reps=3,
                              flags=[("--paint-only", "only the time to the first paint")],
                              numbers=[("--stay", 10.0, "seconds each page at rest is sampled")])
    stay = args.stay
    # Without an X server or the X headers (the timer is then not built) the
    # window cannot be timed: say so and add no rows.
    missing = [n for n in ("orvelmfa", "benchref-dialog", "benchref-firstpaint")
               if not os.access(os.path.join(args.bin_dir, n), os.X_OK)]
    if missing or not shutil.which("Xvfb"):
        sys.stderr.write("window: skipped (needs Xvfb, libx11-dev and libxdamage-dev; missing: %s)\n"
                         % ", ".join(missing or ["Xvfb"]))
        return
    window, dialog, timer = benchlib.need(args.bin_dir, "orvelmfa", "benchref-dialog",
                                          "benchref-firstpaint")
    with benchlib.workdir() as folder:
        env = benchlib.client_env(folder)
        env["QT_QPA_PLATFORM"] = "xcb"
        rows = []
        with benchlib.Xvfb(env), benchlib.TestServer(os.path.join(folder, "choice"),
                                                     choice_scenario()) as choice:
            ours_argv = [window, choice.address, "alice"]
            # Start to first paint: short runs, more of them.
            found = benchlib.interleaved(args.reps * 4, {
                "ours": lambda: firstpaint(timer, ours_argv, env),
                "reference": lambda: firstpaint(timer, [dialog], env),
                "box": lambda: firstpaint(timer, [dialog, "--button-box"], env)})
            paint = {k: benchlib.median(r["paint_ms"] for r in v) for k, v in found.items()}
            rows.append(benchlib.row(
                "orvelmfa: exec to first painted window (Xvfb, X Damage event)", paint["ours"],
                paint["reference"], "ms",
                "Qt Widgets dialog with a label and two buttons, started the same way", 1.15))
            rows.append(benchlib.row(
                "orvelmfa: exec to first painted window, against standard buttons",
                paint["ours"], paint["box"], "ms",
                "the same dialog with a standard OK/Cancel button box (icons from the theme)",
                None))

            if args.paint_only:
                benchlib.report(rows, args.json)
                return
            # The choice page at rest: memory and CPU.
            found = benchlib.interleaved(args.reps, {
                "ours": lambda: firstpaint(timer, ours_argv, env, SETTLE, stay),
                "reference": lambda: firstpaint(timer, [dialog], env, SETTLE, stay)})
            hwm = {k: benchlib.median(r["hwm_kb"] for r in v) / 1024 for k, v in found.items()}
            idle = {k: benchlib.median(r["stay_cpu_ns"] for r in v) / 1e6 * 60 / stay
                    for k, v in found.items()}
        rows.append(benchlib.row("orvelmfa: peak memory (VmHWM) on the choice page", hwm["ours"],
                                 hwm["reference"], "MB", "the same dialog", None))
        # The dialog at rest may not run at all within the sample: floor it
        # at a microsecond a minute so the ratio stays a number.
        rows.append(benchlib.row(
            "orvelmfa: CPU while waiting on the choice page (sampled %gs, per minute)" % stay,
            idle["ours"], max(idle["reference"], 0.001), "ms/min",
            "the same dialog at rest (floored at 0.001 ms/min)", 2.0))

        with benchlib.Xvfb(env):
            def spinner_run():
                with benchlib.TestServer(os.path.join(folder, "spinner"), spinner_scenario()) as s:
                    return firstpaint(timer, [window, s.address, "alice"], env, SETTLE, stay)
            found = benchlib.interleaved(args.reps, {
                "ours": spinner_run,
                "movie": lambda: firstpaint(timer, [dialog, "--movie", SPINNER], env, SETTLE, stay),
                "reference": lambda: firstpaint(timer, [dialog], env, SETTLE, stay)})
            busy = {k: benchlib.median(r["stay_cpu_ns"] for r in v) / 1e6 * 60 / stay
                    for k, v in found.items()}
        rows.append(benchlib.row(
            "orvelmfa: CPU while polling with the spinner (every 5 s, sampled %gs, per minute)" % stay,
            busy["ours"], busy["movie"], "ms/min",
            "the same dialog playing spinner.gif", None))
        rows.append(benchlib.row(
            "orvelmfa: CPU while polling with the spinner, against no animation", busy["ours"],
            max(busy["reference"], 0.001), "ms/min",
            "the same dialog at rest (floored at 0.001 ms/min)", None))
        benchlib.report(rows, args.json)


if __name__ == "__main__":
    main()
