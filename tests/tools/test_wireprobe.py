#!/usr/bin/env python3
"""The demo's terminal client, orvel-wireprobe, against the test server: the
code and poll methods, refusals, bad input, end of input, and a real
terminal (a pty) for the hidden one-time code."""

import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serverproc import BINARY_DIR, SCENARIOS, ServerProcess  # noqa: E402

PROBE = os.path.join(BINARY_DIR, "bin", "orvel-wireprobe")
DEADLINE = 10.0
CODE = "135790"

SCENARIO = {
    "user": {"name": "carol", "require_login": False},
    "methods": [
        {"name": "otp", "description": "Code from the app", "response": "code", "code": CODE,
         "challenge": "Q1", "failure": {"trigger": "auth-check-2fa", "result": "That code is wrong."}},
        {"name": "push", "description": "Push to the phone", "response": "poll",
         "poll": ["pending", "pending-retry", "approved"]},
        {"name": "deny", "description": "Push that is refused", "response": "poll",
         "poll": ["pending", "rejected"]},
    ],
}


class Server(ServerProcess):
    """The test server for one connection, on a free port."""

    def __init__(self, folder, scenario):
        self.folder = folder
        self.transcript = os.path.join(folder, "transcript.jsonl")
        super().__init__(folder, ["--scenario", scenario, "--transcript", self.transcript, "--once",
                                  "--idle-timeout", "10", "--drain-timeout", "5"], DEADLINE)
        self.address = "127.0.0.1:%d" % self.port

    def received(self):
        """The (func, vars) of every frame the server received, once it ended."""
        self.proc.wait(DEADLINE)
        frames = []
        with open(self.transcript, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if entry.get("dir") == "recv":
                    frames.append((entry["func"], entry["vars"]))
        return frames


class WireProbeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.scenario = os.path.join(self.tmp.name, "probe.json")
        with open(self.scenario, "w") as f:
            json.dump(SCENARIO, f)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.tmp.cleanup()

    def start(self, scenario=None):
        self.server = Server(self.tmp.name, scenario or self.scenario)
        return self.server

    def probe(self, stdin, user="carol", address=None):
        address = address or self.start().address
        return subprocess.run([PROBE, "--poll-interval", "0.02", address, user], input=stdin.encode(),
                              capture_output=True, timeout=DEADLINE)

    def commands(self):
        return [[v for n, v in vars if n == ""] for func, vars in self.server.received() if func == "user-login2"]

    def test_code_method_approved_and_code_never_shown(self):
        r = self.probe("1\n%s\n" % CODE)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("1) Code from the app [otp]", out)
        self.assertIn("Challenge: Q1", out)
        self.assertIn("Enter OTP (Q1): ", out)
        self.assertIn("Second factor authentication approved for user carol.", out)
        self.assertNotIn(CODE, out + r.stderr.decode())
        self.assertEqual(self.commands(), [["-S", "list-methods"], ["-S", "init-auth", "-m", "otp"],
                                           ["-S", "check-auth", "-m", "otp"]])
        answers = [dict(vars) for func, vars in self.server.received() if func == "dm-OTP"]
        self.assertEqual(len(answers), 1)
        self.assertEqual(answers[0]["data"], CODE)

    def test_wrong_codes_end_after_three_tries(self):
        r = self.probe("1\n000000\n111111\n222222\n%s\n" % CODE)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(out.count("'auth-check-2fa' validation failed: That code is wrong."), 3)
        self.assertEqual(len(self.commands()), 2 + 3)

    def test_end_of_input_at_the_code_prompt(self):
        r = self.probe("1\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no answer given", r.stderr.decode())

    def test_poll_method_pending_then_approved(self):
        r = self.probe("2\n")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("Second factor authentication approval is pending.", out)
        self.assertIn("Second factor authentication approval is pending. Retrying...", out)
        self.assertTrue(out.endswith("Approved.\n"), out)
        self.assertEqual(self.commands()[2:], [["-S", "check-auth", "-m", "push"]] * 3)

    def test_poll_method_rejected(self):
        r = self.probe("3\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Second factor authentication was rejected.", r.stdout.decode())
        self.assertEqual(len(self.commands()), 2 + 2)

    def test_bad_choices(self):
        r = self.probe("7\nabc\n0\n1\n")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout.decode().count("Please answer with a number from 1 to 3."), 3)
        self.assertEqual(self.commands(), [["-S", "list-methods"]])

    def test_server_asking_for_a_login(self):
        # No ticket: the login challenge is answered empty and the server says why.
        scenario = os.path.join(SCENARIOS, "login.json")
        r = self.probe("1\n", user="alice", address=self.start(scenario).address)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Loomvale password (VQPASSWD) invalid or unset.", r.stdout.decode())

    def test_unreachable_server_and_usage(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        r = self.probe("", address="127.0.0.1:%d" % port)
        self.assertEqual(r.returncode, 1)
        self.assertIn("TCP connect to", r.stderr.decode())
        r = subprocess.run([PROBE, "only-one-argument"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 1)
        self.assertIn("usage: orvel-wireprobe", r.stderr.decode())


class TerminalTest(unittest.TestCase):
    """The probe on a pseudo-terminal, as a person at a terminal uses it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        scenario = os.path.join(self.tmp.name, "probe.json")
        with open(scenario, "w") as f:
            json.dump(SCENARIO, f)
        self.server = Server(self.tmp.name, scenario)
        # Keeping our own handle on the terminal lets us read its modes after
        # the probe is gone.
        self.master, self.slave = pty.openpty()
        self.proc = subprocess.Popen([PROBE, self.server.address, "carol"], stdin=self.slave,
                                     stdout=self.slave, stderr=self.slave, start_new_session=True)
        self.output = b""

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(DEADLINE)
        os.close(self.master)
        os.close(self.slave)
        self.server.stop()
        self.tmp.cleanup()

    def read_until(self, text):
        deadline = time.monotonic() + DEADLINE
        while text.encode() not in self.output:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r in %r" % (text, self.output))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.output += os.read(self.master, 4096)

    def finish(self):
        status = self.proc.wait(DEADLINE)
        while select.select([self.master], [], [], 0.05)[0]:
            self.output += os.read(self.master, 4096)
        return status

    def test_code_is_not_echoed(self):
        self.read_until("Choose a method")
        os.write(self.master, b"1\n")
        self.read_until("Enter OTP (Q1): ")
        # Echo is off while the code is read.
        self.assertFalse(termios.tcgetattr(self.slave)[3] & termios.ECHO)
        os.write(self.master, CODE.encode() + b"\n")
        self.assertEqual(self.finish(), 0, self.output)
        self.assertIn(b"Approved.", self.output)
        self.assertIn(b"1\r\n", self.output)  # the choice was echoed
        self.assertNotIn(CODE.encode(), self.output)
        self.assertTrue(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def test_interrupt_at_the_code_prompt_restores_echo(self):
        self.read_until("Choose a method")
        os.write(self.master, b"1\n")
        self.read_until("Enter OTP (Q1): ")
        self.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.finish(), -signal.SIGINT)
        self.assertTrue(termios.tcgetattr(self.slave)[3] & termios.ECHO)


if __name__ == "__main__":
    unittest.main()
