#!/usr/bin/env python3
"""vqcmd against a hostile server (the test server's scripted commands):
every control, C1, bidirectional and zero-width character, and bytes that
are not UTF-8, sent through each path that vqcmd prints (records, info and
error messages, info lines, error text, text, binary output, prompts, the
echo call), reach standard output and standard error only as escapes; a line
feed in a record value forges no line; binary output is bounded; a format
that names a large parameter thousands of times ends at once with a bounded
message."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_vqcmd import DEADLINE, VQCMD, VqcmdCase  # noqa: E402

# What a terminal acts on, or what hides or reorders text.
HIDDEN = ([chr(c) for c in range(0x20) if c not in (0x09, 0x0A)] + ["\x7f"]
          + [chr(c) for c in range(0x80, 0xA0)]
          + [chr(c) for c in range(0x202A, 0x202F)] + [chr(c) for c in range(0x2066, 0x206A)]
          + ["\u061c", "\u200e", "\u200f"]
          + [chr(c) for c in range(0x200B, 0x200E)] + [chr(c) for c in range(0x2060, 0x2065)] + ["\ufeff"]
          + ["\u2028", "\u2029"])
ALL = "<" + "".join(HIDDEN) + "\n\t>"
NOT_UTF8 = "3c80c0afedb080f4908080ffe2823e"  # <, bad bytes, a truncated sequence, >
INFO, FAILED = "285220993", "822220993"  # message codes of severity info and failed


def message(code, fmt, **params):
    return {"invoke": "client-Message", "vars": [["code0", code], ["fmt0", fmt]] + [[k, v] for k, v in params.items()]}


def call(func, *pairs, reply=None):
    step = {"invoke": func, "vars": [list(p) for p in pairs]}
    if reply:
        step["reply"] = reply
    return step


class HostileServerTest(VqcmdCase):
    def run_script(self, steps, stdin="", compress=False):
        self.start({"user": {"name": "alice"}, "compress": compress, "script": {"probe": steps}})
        started = time.monotonic()
        # The bytes as they are: what a terminal would get.
        r = subprocess.run([VQCMD, "-p", self.server.address, "-u", "alice", "probe"], capture_output=True,
                           timeout=DEADLINE, env=self.env, input=stdin.encode())
        return r.returncode, r.stdout, r.stderr, time.monotonic() - started

    def assert_terminal_safe(self, data, where):
        text = data.decode("utf-8")  # valid UTF-8, or this raises
        for ch in text:
            self.assertFalse(ch in HIDDEN, "%s: %r reached the terminal" % (where, ch))

    def test_every_output_path_prints_escapes_only(self):
        steps = [
            call("client-FstatInfo", ["methodName", "v" + ALL + "\nfunc=forged\nmethodDesc=evil"],
                 ["short", "a\nb\x1b[0m\u202e\\"], ["k\x1b[31m", "x"], ["raw", {"hex": NOT_UTF8}]),
            message(INFO, "info %v%", v=ALL),
            message(FAILED, "error %v% %'lit\x1b'%", v=ALL),
            call("client-OutputInfo", ["data", ALL], ["level", "1"]),
            call("client-OutputInfo", ["data", {"hex": NOT_UTF8}]),
            call("client-OutputError", ["data", ALL], ["warning", ""]),
            call("client-OutputText", ["data", ALL]),
            call("client-OutputBinary", ["data", "\x1b]52;c;SGk=\x07" + ALL]),
            call("echo", ["arg", ALL]),
            call("client-Prompt", ["data", "Q" + ALL + ": "], ["confirm", "dm-Q"], reply="dm-Q"),
        ]
        status, out, err, _ = self.run_script(steps, stdin="answer\n")
        self.assertEqual(status, 1, err)  # the failed message counts
        self.assert_terminal_safe(out, "stdout")
        self.assert_terminal_safe(err, "stderr")
        lines = out.decode().split("\n")
        # One line per variable: the line feeds inside stay escaped.
        record = lines[:lines.index("")]  # the record comes first, ended by an empty line
        self.assertEqual(len(record), 4, record)
        self.assertTrue(record[0].startswith("methodName=v<\\x00\\x01\\x02"), record[0])
        self.assertTrue(record[0].endswith("\\u2029\\n\\t>\\nfunc=forged\\nmethodDesc=evil"), record[0])
        self.assertEqual(record[1:], ["short=a\\nb\\x1b[0m\\u202e\\\\", "k\\x1b[31m=x",
                                      "raw=<\\x80\\xc0\\xaf\\xed\\xb0\\x80\\xf4\\x90\\x80\\x80\\xff\\xe2\\x82>"])
        self.assertFalse(any(line.startswith(("func=", "methodDesc=")) for line in lines))
        # Each path printed something, escaped.
        self.assertIn("info <\\x00\\x01", out.decode())
        self.assertIn("... <\\x00", out.decode())
        self.assertIn("\\x1b]52;c;SGk=\\x07<", out.decode())
        self.assertIn("Q<\\x00", out.decode())
        self.assertIn("error <\\x00", err.decode())
        self.assertIn("lit\\x1b", err.decode())
        # The answer went back as typed.
        self.assertEqual(self.server.received("dm-Q")[-1]["data"], "answer")

    def test_long_record_values_print_whole_and_in_order(self):
        # Long plain values are written from where they are, others through
        # the record's buffer: both keep the lines whole and in order.
        plain = "p" * 100000
        hostile = "h" * 70000 + "\x1b" + "h" * 70000
        record = call("client-FstatInfo", ["a", "short"], ["b", plain], ["c", hostile], ["d", "end"])
        status, out, err, _ = self.run_script([record, record])
        self.assertEqual(status, 0, err)
        expected = "a=short\nb=%s\nc=%s\\x1b%s\nd=end\n\n" % (plain, "h" * 70000, "h" * 70000)
        self.assertEqual(out.decode(), expected * 2)

    def test_binary_output_is_bounded(self):
        chunk = "A" * (512 * 1024)
        steps = [call("client-OutputBinary", ["data", chunk]) for _ in range(4)]
        status, out, err, _ = self.run_script(steps, compress=True)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"A" * (1 << 20))
        self.assertEqual(err.decode().count("binary output past 1048576 bytes dropped"), 1)

    def test_format_bomb_ends_with_a_bounded_message(self):
        steps = [message(FAILED, "%v%" * 22000, v="x" * 100000)]
        status, out, err, took = self.run_script(steps, compress=True)
        self.assertEqual(status, 1)
        self.assertEqual(err, b"x" * (1 << 20) + b"...\n")
        self.assertLess(took, DEADLINE)


if __name__ == "__main__":
    unittest.main()
