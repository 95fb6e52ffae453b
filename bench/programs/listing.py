#!/usr/bin/env python3
"""`vqcmd login2 -S list-methods` with many methods and with one large
message: CPU and peak memory against benchref-replay --print, a C++ reader
of the same frames (the client frames recorded from a run against the test
server) writing the same name=value lines. The server's frames come from a
replaying server built from the same recording, with the method records
multiplied or one value grown, so the server costs neither side a wait.
Both write to a file, and their outputs are compared.

    python3 bench/programs/listing.py BIN_DIR [--json FILE] [--reps N]
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from orvelts import wire  # noqa: E402

COUNTS = (10, 1000, 10000, 100000)
# The client refuses a record of more than 16 MiB (a server could otherwise
# grow one without end), so the largest value is 16 MB in decimal, under it.
SIZES = ((1 << 10, "1 KiB"), (1 << 20, "1 MiB"), (4 << 20, "4 MiB"), (16000000, "16 MB"))


def list_scenario():
    return benchlib.scenario("poll-approve", user={"require_login": False})


def frames_of(blob):
    """The frames of a run of frames, as (bytes, pairs)."""
    found = []
    at = 0
    while at < len(blob):
        length = wire.check_header(blob[at:at + 5])
        body = blob[at + 5:at + 5 + length]
        found.append((blob[at:at + 5 + length], wire.parse_body(body)))
        at += 5 + length
    return found


def with_methods(replies, methods):
    """replies with the method records of the list replaced by methods
    ((name, description) pairs)."""
    changed = []
    for blob in replies:
        parts = frames_of(blob)
        if not any(dict(p).get(b"methodName") for _, p in parts):
            changed.append(blob)
            continue
        out = []
        placed = False
        for raw, pairs in parts:
            if dict(pairs).get(b"methodName") is None:
                out.append(raw)
            elif not placed:
                placed = True
                out.extend(benchlib.frame([("methodName", n), ("methodDesc", d),
                                           ("func", "client-FstatInfo")]) for n, d in methods)
        changed.append(b"".join(out))
    return changed


def text_of(size):
    """size printable bytes."""
    line = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ "
    return (line * (size // len(line) + 1))[:size]


def main():
    args = benchlib.arguments(__doc__.splitlines()[0], reps=5)
    vqcmd, replay = benchlib.need(args.bin_dir, "vqcmd", "benchref-replay")
    with benchlib.workdir() as folder:
        env = benchlib.client_env(folder)
        transcript = os.path.join(folder, "transcript.jsonl")
        # With the character set given, every run sends the same commands
        # (without it the first run discovers one and keeps it for the next).
        command = ["-C", "none", "-u", "alice", "login2", "-S", "list-methods"]
        with benchlib.TestServer(os.path.join(folder, "record"), list_scenario(), transcript) as s:
            benchlib.run([vqcmd, "-p", s.address] + command, env=env)
        frames = benchlib.transcript_frames(transcript)
        script = os.path.join(folder, "list.script")
        benchlib.replay_script(frames, script, until_release=True)
        replies = benchlib.replies_of(frames)

        def case(methods):
            """ours and reference measurements against one replaying server."""
            server = benchlib.ReplayServer(with_methods(replies, methods))
            outputs = {}

            def measure(name, argv):
                def once():
                    path = os.path.join(folder, name + ".out")
                    with open(path, "wb") as out:
                        result = benchlib.run(argv, env=env, stdout=out, timeout=600)
                    with open(path, "rb") as f:
                        output = f.read()
                    if outputs.setdefault(name, output) != output:
                        raise RuntimeError("%s wrote other lines in another run" % argv[0])
                    return result
                return once

            found = benchlib.interleaved(args.reps, {
                "ours": measure("ours", [vqcmd, "-p", server.address] + command),
                "reference": measure("reference", [replay, str(server.port), script, "--print"])})
            server.stop()
            if outputs["ours"] != outputs["reference"]:
                raise RuntimeError("vqcmd and the reference wrote different lines (%d and %d bytes)"
                                   % (len(outputs["ours"]), len(outputs["reference"])))
            return {k: (benchlib.median(r.cpu for r in v) * 1e3,
                        benchlib.median(r.maxrss_kb for r in v) / 1024) for k, v in found.items()}

        reader = "C++ reader of the same frames writing the same lines"
        rows = []
        counts = {}
        for n in COUNTS:
            counts[n] = case([("m%d" % i, "Method number %d for the second factor" % i)
                              for i in range(n)])
            rows.append(benchlib.row("vqcmd list-methods, %d methods: CPU" % n, counts[n]["ours"][0],
                                     counts[n]["reference"][0], "ms", reader, None))
            rows.append(benchlib.row("vqcmd list-methods, %d methods: peak memory" % n,
                                     counts[n]["ours"][1], counts[n]["reference"][1], "MB",
                                     "the same reader", None))
        few, many = COUNTS[0], COUNTS[-1]
        slope = {k: (counts[many][k][0] - counts[few][k][0]) / (many - few) * 1e3
                 for k in ("ours", "reference")}
        rows.append(benchlib.row("vqcmd list-methods: CPU per record (%d to %d methods)" % (few, many),
                                 slope["ours"], slope["reference"], "us", "the same reader", 1.5))
        rows.append(benchlib.row("vqcmd list-methods: memory floor (%d methods)" % few,
                                 counts[few]["ours"][1], counts[few]["reference"][1], "MB",
                                 "the same reader", None))
        sizes = {}
        for size, label in SIZES:
            sizes[size] = case([("big", text_of(size))])
            rows.append(benchlib.row("vqcmd list-methods, one %s value: CPU" % label,
                                     sizes[size]["ours"][0], sizes[size]["reference"][0], "ms",
                                     reader, None))
            rows.append(benchlib.row("vqcmd list-methods, one %s value: peak memory" % label,
                                     sizes[size]["ours"][1], sizes[size]["reference"][1], "MB",
                                     "the same reader", None))
        small, big = SIZES[0][0], SIZES[-1][0]
        per_mb = {k: (sizes[big][k][0] - sizes[small][k][0]) / ((big - small) / (1 << 20))
                  for k in ("ours", "reference")}
        rows.append(benchlib.row("vqcmd list-methods: CPU per MiB of one value (1 KiB to 16 MB)",
                                 per_mb["ours"], per_mb["reference"], "ms", "the same reader", 1.5))
        mem_per_mb = {k: (sizes[big][k][1] - sizes[small][k][1]) / ((big - small) / (1 << 20))
                      for k in ("ours", "reference")}
        rows.append(benchlib.row("vqcmd list-methods: peak memory per MiB of one value",
                                 mem_per_mb["ours"], mem_per_mb["reference"], "MB",
                                 "the same reader", None))
        benchlib.report(rows, args.json)


if __name__ == "__main__":
    main()
