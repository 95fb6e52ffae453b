#!/usr/bin/env python3
"""The demo script on a real terminal (a pty): stopping it with Ctrl-C or a
signal stops the client and the server and gives the terminal back with echo
on; the server's log stays off the screen. Which client it runs (the window
with a display, else the terminal front end) and the address it gives it
(TLS when the scenario serves TLS), with stand-in clients that report how
they were started and what the server speaks."""

import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import termios
import fcntl
import time
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
DEMO = os.path.join(SOURCE_DIR, "scripts", "demo-server")
DEADLINE = 30.0  # generous: the server starts a Python interpreter on a busy machine

# Stands in for the authenticator: connects to the server, turns echo off as
# a password prompt would, and then waits to be stopped.
FAKE_CLIENT = """#!/usr/bin/env bash
exec 3<>"/dev/tcp/${1%:*}/${1##*:}"
stty -echo
echo "client pid $$ ready"
exec sleep 600
"""


# Stands in for a front end: says which program it is and how it was called,
# then whether the server at ADDRESS answers a TLS handshake.
REPORTING_CLIENT = """#!%s
import os, socket, ssl, sys
address, user = sys.argv[1:]
host, port = address.removeprefix("ssl:").rsplit(":", 1)
sock = socket.create_connection((host, int(port)), timeout=20)
try:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.wrap_socket(sock).close()
    served = "tls"
except (ssl.SSLError, OSError):
    served = "plain"
print("client", os.path.basename(sys.argv[0]), address, user, served)
""" % sys.executable


class DemoClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One state folder for all cases: the server's keys are made once.
        cls.dir = tempfile.TemporaryDirectory(prefix="orvel-demo-client-")
        cls.state = os.path.join(cls.dir.name, "state")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def bin_dir(self, *programs):
        path = tempfile.mkdtemp(dir=self.dir.name)
        for name in programs:
            with open(os.path.join(path, name), "w") as f:
                f.write(REPORTING_CLIENT)
            os.chmod(os.path.join(path, name), 0o700)
        return path

    def demo(self, bin_dir, *args, **env):
        full = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ORVEL_DEMO_CLIENT", "VQTICKETS", "VQTRUST")}
        full.update(env, ORVEL_DEMO_DIR=self.state)
        r = subprocess.run(["bash", DEMO, bin_dir] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=DEADLINE * 2, env=full)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = [line.split()[1:] for line in r.stdout.splitlines() if line.startswith("client ")]
        self.assertEqual(len(lines), 1, r.stdout)
        return lines[0]

    def test_window_only_with_a_display(self):
        both = self.bin_dir("orvelmfa", "orvelmfa-cli")
        cases = (
            ("no display", both, {}, "orvelmfa-cli"),
            ("X display", both, {"DISPLAY": ":99"}, "orvelmfa"),
            ("Wayland display", both, {"WAYLAND_DISPLAY": "wayland-9"}, "orvelmfa"),
            ("display, no window built", self.bin_dir("orvelmfa-cli"), {"DISPLAY": ":99"}, "orvelmfa-cli"),
        )
        for name, bin_dir, env, program in cases:
            with self.subTest(name):
                client = self.demo(bin_dir, "--scenario", "login", **env)
                self.assertEqual(client[0], program)
                self.assertRegex(client[1], r"^127\.0\.0\.1:\d+$")
                self.assertEqual(client[2:], ["alice", "plain"])

    def test_tls_follows_the_scenario(self):
        bin_dir = self.bin_dir("orvelmfa", "orvelmfa-cli")
        cases = (
            # arguments, served
            (("--scenario", "tls"), "tls"),
            (("--scenario", "tls-changed-key"), "tls"),
            (("--scenario", "tls-expired"), "tls"),
            (("--scenario", "tls-not-yet-valid"), "tls"),
            (("--scenario", "login", "--tls"), "tls"),
            (("--scenario", "login"), "plain"),
        )
        for args, served in cases:
            with self.subTest(args=args):
                client = self.demo(bin_dir, *args)
                self.assertEqual(client[3], served)
                self.assertEqual(client[1].startswith("ssl:"), served == "tls", client)


DEMO_MAIN = os.path.join(SOURCE_DIR, "scripts", "demo")
WINDOW = os.path.join(os.environ.get("ORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build")), "bin", "orvelmfa")
PAGES = ("loading", "connecting", "waiting", "password", "code", "code-error", "success", "select", "failure",
         "password-change", "connection")


class DemoXvfbTest(unittest.TestCase):
    def demo(self, *args):
        state = tempfile.TemporaryDirectory(prefix="orvel-demo-xvfb-")
        self.addCleanup(state.cleanup)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(ORVEL_DEMO_DIR=state.name)
        # On a real display the toolkit's keyboard library (libxkbcommon-x11,
        # not built with the sanitizers) passes strndup a buffer without a
        # terminator, which the strict string check of a sanitizer build
        # reports; the check stays on for everything else.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"].replace("strict_string_checks=1", "strict_string_checks=0")
        r = subprocess.run(["bash", DEMO_MAIN, os.path.dirname(WINDOW)] + list(args), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300, env=env)
        return r, os.path.join(state.name, "screenshots")

    @unittest.skipUnless(os.access(WINDOW, os.X_OK) and all(shutil.which(t) for t in ("Xvfb", "xauth", "xdotool", "import")),
                         "needs the window program, Xvfb, xdotool and ImageMagick")
    def test_walks_every_page_and_says_where_the_pictures_are(self):
        r, out = self.demo("--xvfb")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        written = re.findall(r"(?m)^wrote (\S+)$", r.stdout)
        self.assertEqual(sorted(written), sorted(os.path.join(out, p + ".png") for p in PAGES), r.stdout)
        for path in written:
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", path)
        self.assertIn("a picture of each page is in %s/" % out, r.stdout.splitlines()[-1])
        self.assertNotIn("listening", r.stdout + r.stderr)

    def test_xvfb_takes_no_other_option(self):
        r, _ = self.demo("--xvfb", "--scenario", "login")
        self.assertEqual(r.returncode, 2)
        self.assertIn("takes no other option", r.stderr)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class DemoStopTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="orvel-demo-test-")
        self.client = os.path.join(self.dir.name, "client")
        with open(self.client, "w") as f:
            f.write(FAKE_CLIENT)
        os.chmod(self.client, 0o700)
        self.master, self.slave = os.openpty()

    def tearDown(self):
        os.close(self.master)
        os.close(self.slave)
        self.dir.cleanup()

    def start(self):
        env = dict(os.environ, ORVEL_DEMO_CLIENT=self.client, ORVEL_DEMO_DIR=os.path.join(self.dir.name, "state"))
        for name in ("VQTICKETS", "VQTRUST"):
            env.pop(name, None)

        def own_terminal():
            # A session of its own with the pty as its terminal, as in a
            # terminal window: Ctrl-C there reaches the whole job.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        return subprocess.Popen(["bash", DEMO, self.dir.name], stdin=self.slave, stdout=self.slave,
                                stderr=self.slave, env=env, start_new_session=True, preexec_fn=own_terminal)

    def read_until(self, proc, needle):
        out = b""
        end = time.monotonic() + DEADLINE
        while needle not in out:
            left = end - time.monotonic()
            if left <= 0 or proc.poll() is not None:
                self.fail("no %r in %r" % (needle, out))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                out += os.read(self.master, 4096)
        return out

    def drain(self):
        out = b""
        while select.select([self.master], [], [], 0)[0]:
            chunk = os.read(self.master, 4096)
            if not chunk:
                break
            out += chunk
        return out

    def test_stopping_the_demo(self):
        cases = (
            ("SIGTERM to the script", lambda p: p.send_signal(signal.SIGTERM), 143),
            ("SIGINT to the script", lambda p: p.send_signal(signal.SIGINT), 130),
            ("Ctrl-C typed", lambda p: os.write(self.master, b"\x03"), 130),
        )
        for name, stop, status in cases:
            with self.subTest(name):
                proc = self.start()
                try:
                    out = self.read_until(proc, b" ready")
                    client = int(out.split(b"client pid ", 1)[1].split()[0])
                    with open(os.path.join(self.dir.name, "state", "port")) as f:
                        port = int(f.read())
                    self.assertFalse(termios.tcgetattr(self.slave)[3] & termios.ECHO)
                    stop(proc)
                    self.assertEqual(proc.wait(timeout=DEADLINE), status)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                out += self.drain()
                self.assertFalse(alive(client), "the client outlived the demo")
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=DEADLINE).close()
                self.assertTrue(termios.tcgetattr(self.slave)[3] & termios.ECHO, "echo left off")
                # The server connected and stopped, but said nothing here.
                text = out.decode(errors="replace")
                self.assertNotIn("conn 1", text)
                self.assertNotIn("stopped", text)
                self.assertIn("may hold typed codes", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
