#!/usr/bin/env python3
"""The demo script on a real terminal (a pty): stopping it with Ctrl-C or a
signal stops the client and the server and gives the terminal back with echo
on; the server's log stays off the screen."""

import os
import select
import signal
import socket
import subprocess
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
