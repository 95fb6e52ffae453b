"""What the whole-program benchmarks share: running a child and reading its
resource use, interleaved repetitions and medians, the test server and an X
server, replay scripts from server transcripts, and the rows they print.

A row is one JSON object per line, the same rows scripts/bench merges into
its table:

    {"figure": str, "ours": number, "reference": number, "unit": str,
     "reference_does": str, "ratio": number, "target": number or null,
     "lower_is_better": true}
"""

import argparse
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(SOURCE_DIR, "tools", "testserver", "orvel_testserver.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "testserver"))
from orvelts.scenario import bundled  # noqa: E402
sys.dont_write_bytecode = True


def arguments(description, reps, flags=(), numbers=()):
    """The command line every benchmark script takes, plus flags ((name,
    help) pairs of on/off options) and numbers ((name, default, help))."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("bin_dir", help="folder of the built programs (build/bin)")
    parser.add_argument("--json", metavar="FILE", help="append the rows to FILE as JSON lines")
    parser.add_argument("--reps", type=int, default=reps,
                        help="interleaved repetitions of each measurement (default %d)" % reps)
    for name, text in flags:
        parser.add_argument(name, action="store_true", help=text)
    for name, default, text in numbers:
        parser.add_argument(name, type=float, default=default, help=text + " (default %g)" % default)
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    global RUNNER
    RUNNER, = need(args.bin_dir, "benchref-run")
    return args


def need(bin_dir, *names):
    """The paths of the named programs in bin_dir; exits when one is missing."""
    paths = []
    for name in names:
        path = os.path.join(bin_dir, name)
        if not os.access(path, os.X_OK):
            sys.exit("%s: %s is not built (build the bench folder first)" % (
                os.path.basename(sys.argv[0]), path))
        paths.append(path)
    return paths


class Run:
    """What one child cost: wall and CPU seconds, peak memory, page faults."""

    def __init__(self, figures):
        self.status = figures["status"]
        self.wall = figures["wall_ns"] / 1e9
        self.cpu = figures["cpu_ns"] / 1e9
        self.maxrss_kb = figures["maxrss_kb"]
        self.minflt = figures["minflt"]


# benchref-run, which forks the measured program itself: a child of this
# script would count the script's own image in its peak memory.
RUNNER = None


def run(argv, env=None, stdin_data=None, stdout=None, timeout=120):
    """Runs argv to its end through benchref-run; stdout None discards the
    output, a file object receives it. Raises when it fails or outlives
    timeout."""
    fd, figures_file = tempfile.mkstemp(prefix="orvel-bench-run-")
    os.close(fd)
    try:
        proc = subprocess.Popen(
            [RUNNER, figures_file] + list(argv), env=env,
            stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
            stdout=stdout if stdout is not None else subprocess.DEVNULL, stderr=subprocess.PIPE)
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        try:
            if stdin_data is not None:
                proc.stdin.write(stdin_data)
                proc.stdin.close()
            errors = proc.stderr.read()
            proc.wait()
        finally:
            killer.cancel()
        with open(figures_file) as f:
            words = f.read().split()
    finally:
        os.unlink(figures_file)
    figures = {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    if proc.returncode != 0 or figures.get("status") != 0:
        raise RuntimeError("%s ended with status %s: %s" % (
            " ".join(argv[:3]), figures.get("status", proc.returncode),
            errors.decode(errors="replace")[-2000:]))
    return Run(figures)


def interleaved(reps, cases):
    """Runs each of cases (name -> function returning a measurement) reps
    times, alternating the order each round so drift in the machine's load
    falls on all alike; returns name -> list of measurements."""
    names = list(cases)
    found = {n: [] for n in names}
    for rep in range(reps):
        order = names if rep % 2 == 0 else names[::-1]
        for name in order:
            found[name].append(cases[name]())
    return found


def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        raise ValueError("no values")
    mid = n // 2
    return values[mid] if n % 2 else (values[mid - 1] + values[mid]) / 2


def row(figure, ours, reference, unit, reference_does, target, lower_is_better=True):
    ratio = ours / reference if reference > 0 else 0.0
    return {"figure": figure, "ours": round(ours, 6), "reference": round(reference, 6),
            "unit": unit, "reference_does": reference_does, "ratio": round(ratio, 3),
            "target": target, "lower_is_better": lower_is_better}


def met(r):
    if r["target"] is None:
        return "-"
    if r["lower_is_better"]:
        return "yes" if r["ratio"] <= r["target"] else "no"
    return "yes" if r["ratio"] >= r["target"] else "no"


def report(rows, json_file=None, out=sys.stdout):
    """Prints rows as a table and appends them to json_file."""
    def number(x):
        return "%.4g" % x
    table = [("figure", "ours", "reference (what it does)", "ratio", "target", "met")]
    for r in rows:
        table.append((r["figure"], "%s %s" % (number(r["ours"]), r["unit"]),
                      "%s %s: %s" % (number(r["reference"]), r["unit"], r["reference_does"]),
                      "%.2f" % r["ratio"],
                      "-" if r["target"] is None else "%.2f" % r["target"], met(r)))
    widths = [min(60, max(len(t[i]) for t in table)) for i in range(6)]
    for i, t in enumerate(table):
        out.write("  ".join(c.ljust(w) for c, w in zip(t, widths)).rstrip() + "\n")
        if i == 0:
            out.write("  ".join("-" * w for w in widths) + "\n")
    out.flush()
    if json_file:
        with open(json_file, "a") as f:
            for r in rows:
                # A slope lost in the noise gives no ratio: leave it out.
                if r["reference"] <= 0:
                    sys.stderr.write("%s: reference not above 0, row left out\n" % r["figure"])
                    continue
                f.write(json.dumps(r) + "\n")


def scenario(name, **changes):
    """A bundled scenario, with top-level keys replaced and "user" keys merged."""
    return bundled(name, **changes)


class TestServer:
    """The bundled test server on a free loopback port with the given
    scenario (a dict), optionally writing a transcript."""

    def __init__(self, folder, data, transcript=None, once=False):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "scenario.json")
        with open(path, "w") as f:
            json.dump(data, f)
        port_file = os.path.join(folder, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        argv = [sys.executable, SERVER, "--scenario", path, "--port", "0", "--port-file", port_file,
                "--quiet", "--idle-timeout", "60", "--drain-timeout", "5"]
        if transcript:
            argv += ["--transcript", transcript]
        if once:
            argv += ["--once"]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        until = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > until:
                self.stop()
                raise RuntimeError("the test server did not start")
            time.sleep(0.005)
        with open(port_file) as f:
            self.port = int(f.read())
        self.address = "127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def transcript_frames(path, conn=None):
    """(direction, frame bytes, func) of every frame of a transcript, of
    connection conn or of all."""
    found = []
    with open(path) as f:
        for line in f:
            entry = json.loads(line)
            if "dir" not in entry or (conn is not None and entry["conn"] != conn):
                continue
            found.append((entry["dir"], bytes.fromhex(entry["frame"]), entry.get("func", "")))
    return found


def replay_script(frames, path, until_release=False):
    """Writes the script benchref-replay plays: the client's frames to send
    and, for each server frame, a read ('S'); with until_release each run of
    server frames becomes one read up to "release" ('R')."""
    with open(path, "wb") as f:
        last = None
        for direction, frame, _ in frames:
            if direction == "recv":
                f.write(b"C" + struct.pack("<I", len(frame)) + frame)
                last = "C"
            elif not until_release:
                f.write(b"S")
            elif last != "R":
                f.write(b"R")
                last = "R"


def frame(pairs):
    """A frame of (name, value) pairs, as the wire module of the server builds it."""
    from orvelts import wire
    return wire.frame(wire.encode_body(pairs))


class ReplayServer:
    """A loopback server that answers the n-th client message of each
    connection with the n-th blob of replies (bytes), read and parsed by
    nothing but the frame header: it costs the client no waiting."""

    def __init__(self, replies):
        self.replies = replies
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                try:
                    self._one(conn)
                except OSError:
                    pass

    def _one(self, conn):
        pending = b""
        for blob in self.replies:
            while True:
                if len(pending) >= 5:
                    length = struct.unpack("<I", pending[1:5])[0]
                    if len(pending) >= 5 + length:
                        pending = pending[5 + length:]
                        break
                data = conn.recv(65536)
                if not data:
                    return
                pending += data
            if blob:
                conn.sendall(blob)
        while conn.recv(65536):
            pass

    def stop(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def replies_of(frames):
    """For each client frame of a transcript, the server frames sent after
    it and before the next client frame, joined."""
    replies = []
    for direction, data, _ in frames:
        if direction == "recv":
            replies.append(b"")
        elif replies:
            replies[-1] += data
    return replies


class Xvfb:
    """An X server of its own for the window benchmarks; sets DISPLAY in env."""

    def __init__(self, env):
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb is not installed")
        reader, writer = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp"],
                                     pass_fds=[writer], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(writer)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(reader, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(reader)
        env["DISPLAY"] = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def client_env(folder):
    """An environment whose home, ticket and trust files are in folder."""
    home = os.path.join(folder, "home")
    os.makedirs(home, mode=0o700, exist_ok=True)
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
            "VQTICKETS": os.path.join(home, "tickets.txt"),
            "VQTRUST": os.path.join(home, "trust.txt"), "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8"}


def workdir():
    return tempfile.TemporaryDirectory(prefix="orvel-bench-")
