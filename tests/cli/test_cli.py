#!/usr/bin/env python3
"""orvelmfa-cli, the terminal front end, in a real pseudo-terminal against
the test server: the prompts, the status line, that secrets never echo, and
the exit status; and from a script, with standard input not a terminal."""

import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testserver"))
from orvelts.scenario import bundled  # noqa: E402
from serverproc import BINARY_DIR, ServerProcess  # noqa: E402

CLI = os.path.join(BINARY_DIR, "bin", "orvelmfa-cli")
SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Bound of every wait: generous for a busy machine (first TLS run makes keys).
DEADLINE = 30.0
PASSWORD = "alice-pass-1"
CODE = "246810"
POLL = "0.1"


def scenario(name, **changes):
    """A bundled scenario, with top-level keys replaced and "user" keys merged."""
    return bundled(name, **changes)


def no_login(name, **changes):
    """A bundled scenario whose user needs no password login."""
    return scenario(name, user={"require_login": False}, **changes)


class Server(ServerProcess):
    """The test server on a free loopback port, for one connection."""

    def __init__(self, folder, data, tls=False):
        self.fingerprint_file = os.path.join(folder, "fingerprint")
        path = os.path.join(folder, "scenario.json")
        with open(path, "w") as f:
            json.dump(data, f)
        self.transcript = os.path.join(folder, "transcript.jsonl")
        args = ["--scenario", path, "--transcript", self.transcript, "--idle-timeout", "20",
                "--drain-timeout", "5", "--silent-timeout", "20", "--cert-dir",
                os.path.join(folder, "certs")]
        if tls:
            args += ["--tls", "--fingerprint-file", self.fingerprint_file]
        super().__init__(folder, args, DEADLINE)
        self.address = ("ssl:" if tls else "") + "127.0.0.1:%d" % self.port

    def fingerprint(self):
        with open(self.fingerprint_file) as f:
            return f.read().strip()

    def commands(self):
        """Each command received (the library's silent "discover" left out),
        as its function name followed by its positional values."""
        self.stop()
        found = []
        with open(self.transcript, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                func = entry.get("func", "")
                if entry.get("dir") == "recv" and func.startswith("user-") and func != "user-discover":
                    found.append([entry["func"]] + [v for n, v in entry["vars"] if n == ""])
        return found


class SilentPeer:
    """tests/flow/hostile_peer.py in its "silent" mode: accepts connections
    and never answers."""

    def __init__(self, folder):
        port_file = os.path.join(folder, "silent-port")
        script = os.path.join(SOURCE_DIR, "tests", "flow", "hostile_peer.py")
        self.proc = subprocess.Popen([sys.executable, script, "silent", port_file],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + DEADLINE
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the silent peer did not start")
            time.sleep(0.01)
        with open(port_file) as f:
            self.address = "127.0.0.1:" + f.read().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Terminal:
    """orvelmfa-cli on the slave side of a pseudo-terminal."""

    def __init__(self, args, env, capture_stdout=False):
        """With capture_stdout, standard output is a pipe (as in
        out=$(orvelmfa-cli ...)) and only standard input and error are the
        terminal; captured() returns what went to the pipe."""
        reader, writer = os.pipe() if capture_stdout else (None, None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if writer is not None:
                    os.dup2(writer, 1)
                os.execve(CLI, [CLI] + args, env)
            finally:
                os._exit(127)
        self.pipe = reader
        if writer is not None:
            os.close(writer)
        self.output = b""
        self.status = None

    def captured(self):
        data = b""
        while True:
            chunk = os.read(self.pipe, 4096)
            if not chunk:
                return data
            data += chunk

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return False
        if not data:
            return False
        self.output += data
        return True

    def expect(self, text, timeout=DEADLINE):
        """Waits until text (bytes or a compiled pattern) appears after all
        earlier matches; returns the output up to the end of the match."""
        deadline = time.monotonic() + timeout
        start = getattr(self, "mark", 0)
        while True:
            if isinstance(text, bytes):
                at = self.output.find(text, start)
                end = at + len(text) if at >= 0 else -1
            else:
                m = text.search(self.output, start)
                at, end = (m.start(), m.end()) if m else (-1, -1)
            if at >= 0:
                self.mark = end
                return self.output[start:end]
            if time.monotonic() > deadline:
                raise AssertionError("never saw %r in %r" % (text, self.output))
            if not self.read_some(0.05):
                # The program closed the terminal: nothing more will come.
                self.read_some(0)
                if (self.output.find(text, start) if isinstance(text, bytes)
                        else text.search(self.output, start)) in (-1, None):
                    raise AssertionError("ended without %r in %r" % (text, self.output))

    def type(self, text):
        os.write(self.fd, text.encode())

    def echo_on(self):
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def wait(self, timeout=DEADLINE):
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("orvelmfa-cli did not end: %r" % self.output)
            self.read_some(0.05)
        while self.read_some(0):
            pass
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)
        if self.pipe is not None:
            os.close(self.pipe)


HOSTILE_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow", "hostile_peer.py")


class HostilePeer:
    """tests/flow/hostile_peer.py in one of its modes; what it prints (the
    client's replies, the commands of "display") lands in peer.out."""

    def __init__(self, folder, mode):
        port_file = os.path.join(folder, "port")
        self.out_path = os.path.join(folder, "peer.out")
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen([sys.executable, HOSTILE_PEER, mode, port_file], stdout=out,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + DEADLINE
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("hostile peer did not start")
            time.sleep(0.01)
        with open(port_file) as f:
            self.address = "127.0.0.1:" + f.read().strip()

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = self.tmp.name
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "VQTICKETS": os.path.join(self.home, "tickets.txt"),
            "VQTRUST": os.path.join(self.home, "trust.txt"),
            "TERM": "xterm",
        }
        # Sanitizer builds keep their settings in the child.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.servers = []
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()
        for s in self.servers:
            s.stop()
        self.tmp.cleanup()

    def hostile(self, mode):
        folder = os.path.join(self.folder, "server%d" % len(self.servers))
        os.mkdir(folder)
        s = HostilePeer(folder, mode)
        self.servers.append(s)
        return s

    def server(self, data, tls=False):
        folder = os.path.join(self.folder, "server%d" % len(self.servers))
        os.mkdir(folder)
        s = Server(folder, data, tls)
        self.servers.append(s)
        return s

    def cli(self, server, *options, user="alice", capture_stdout=False, env=None):
        t = Terminal(list(options) + [server.address, user], env or self.env, capture_stdout)
        self.terminals.append(t)
        return t

    def script(self, args, stdin_text="", env=None):
        """orvelmfa-cli from a script: standard input a pipe, no terminal."""
        return subprocess.run([CLI] + args, input=stdin_text.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env or self.env, timeout=DEADLINE,
                              start_new_session=True)

    def tuned(self, text):
        """The environment with ORVELMFA_TUNE set to text."""
        return dict(self.env, ORVELMFA_TUNE=text)

    def silent_peer(self):
        peer = SilentPeer(self.folder)
        self.servers.append(peer)
        return peer

    def leftovers(self):
        """Files in the home folder other than the credential files."""
        return sorted(n for n in os.listdir(self.home) if n not in ("tickets.txt", "trust.txt"))


class CommandLine(CliTestCase):
    def test_help_and_version(self):
        for option in ("--help", "-h"):
            done = self.script([option])
            self.assertEqual(done.returncode, 0)
            lines = done.stdout.decode().splitlines()
            self.assertRegex(lines[0], r"^Usage: orvelmfa-cli \[OPTION\]\.\.\. ADDRESS USER$")
            for flag in ("--method NAME", "--persist", "--timeout SECONDS",
                         "--poll-interval SECONDS", "--help", "--version"):
                self.assertEqual(sum(1 for l in lines if l.lstrip().split("  ")[0].endswith(flag)
                                     or l.lstrip().startswith(flag)), 1, flag)
            self.assertEqual(done.stderr, b"")
        for option in ("--version", "-V"):
            done = self.script([option])
            self.assertEqual((done.returncode, done.stdout), (0, b"orvelmfa-cli 2018.2.1652405\n"))

    def test_bad_command_lines(self):
        cases = [
            ([], b"missing ADDRESS and USER"),
            (["127.0.0.1:1"], b"missing USER"),
            (["--bogus", "a", "u"], b"unknown option '--bogus'"),
            (["--timeout", "soon", "a", "u"], b"--timeout needs a number of seconds"),
            # An empty user would become the login name without a word.
            (["127.0.0.1:1", ""], b"the user name is empty"),
            (["", "alice"], b"the server address is empty"),
            (["--replace-key", "AB:C", "a", "u"], b"--replace-key needs the key's fingerprint"),
        ]
        for args, problem in cases:
            done = self.script(args)
            self.assertEqual(done.returncode, 1, args)
            self.assertIn(problem, done.stderr)
            self.assertIn(b"Try 'orvelmfa-cli --help'", done.stderr)

    def test_no_terminal_without_method_fails_at_once(self):
        s = self.server(no_login("code"))
        started = time.monotonic()
        done = self.script([s.address, "alice"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"--method", done.stderr)
        self.assertLess(time.monotonic() - started, DEADLINE / 2)
        # Nothing was asked of the server.
        self.assertEqual(s.commands(), [])


class Flows(CliTestCase):
    def test_code_retried_after_trigger_failure(self):
        s = self.server(no_login("code"))
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(b"One-time code (K7): ")
        t.type("999999\r")
        t.expect(b"Invalid one-time code.")
        t.expect(b"One-time code (K7): ")
        self.assertFalse(t.echo_on())
        t.type(CODE + "\r")
        t.expect(b"Second factor authentication approved")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn(CODE.encode(), t.output)
        self.assertNotIn(b"999999", t.output)
        self.assertTrue(t.echo_on())

    def test_prompts_stay_on_the_terminal_when_output_is_captured(self):
        s = self.server(no_login("poll-approve"))
        t = self.cli(s, "--poll-interval", POLL, capture_stdout=True)
        t.expect(b"  2) One-time code from the authenticator app")
        t.expect(b"Method [1-2]: ")
        t.type("2\r")
        t.expect(b"Don't ask again for this computer? [y/N] ")
        t.type("n\r")
        t.expect(b"One-time code (K7): ")
        t.type(CODE + "\r")
        self.assertEqual(t.wait(), 0)
        self.assertEqual(t.captured(), b"Second factor authentication approved for user alice.\n")

    def test_poll_outcomes(self):
        cases = [
            ("poll-approve", 0, b"Second factor authentication approved"),
            ("poll-reject", 1, b"Second factor authentication was rejected."),
            ("poll-trigger-fail", 1, b"Push request denied by policy."),
        ]
        for name, status, text in cases:
            with self.subTest(name):
                s = self.server(no_login(name, persist="disabled"))
                t = self.cli(s, "--method", "push", "--poll-interval", POLL)
                t.expect(b"Second factor authentication approval is pending.")
                t.expect(text)
                self.assertEqual(t.wait(), status)
                # The status line rewrote itself in place: every state of it
                # starts with a carriage return and no line feed comes between.
                status_part = t.output[t.output.find(b"\r["):]
                status_part = status_part[:status_part.find(b"\n")]
                self.assertRegex(status_part, rb"^(\r\[\d+:\d\d\] [^\r\n]*\x1b\[K)+\r?$")
                self.assertIn(b"] Second factor authentication approval is pending.", status_part)

    def test_already_approved(self):
        s = self.server(no_login("already-approved"))
        t = self.cli(s)
        t.expect(b"Second factor authentication already approved.")
        self.assertEqual(t.wait(), 0)

    def test_password_login_wrong_then_right(self):
        s = self.server(scenario("login"))
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(b'A password is required for user "alice" on server "%s"' % s.address.encode())
        t.expect(b"Please enter the password: ")
        self.assertFalse(t.echo_on())
        t.type("wrong-pass\r")
        t.expect(b"Password invalid.")
        t.expect(b"Please enter the password: ")
        t.type(PASSWORD + "\r")
        t.expect(b"Second factor authentication approved")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn(PASSWORD.encode(), t.output)
        self.assertNotIn(b"wrong-pass", t.output)

    def test_password_change_checks_then_changes(self):
        s = self.server(scenario("password-change"))
        t = self.cli(s, "--poll-interval", POLL)
        answers = [
            (("old-1", "", ""), b"New passwords can not be empty"),
            (("old-1", "new-pass-2", "new-pass-3"), b"New passwords do not match"),
        ]
        for (old, new, again), message in answers:
            t.expect(b" Enter old password: ")
            t.type(old + "\r")
            t.expect(b"Enter new password: ")
            t.type(new + "\r")
            t.expect(b"Re-enter new password: ")
            t.type(again + "\r")
            t.expect(message)
        t.expect(b" Enter old password: ")
        t.type(PASSWORD + "\r")
        t.expect(b"Enter new password: ")
        t.type("new-pass-2\r")
        t.expect(b"Re-enter new password: ")
        t.type("new-pass-2\r")
        t.expect(b"Second factor authentication approved")
        self.assertEqual(t.wait(), 0)
        for secret in (PASSWORD, "new-pass-2", "new-pass-3", "old-1"):
            self.assertNotIn(secret.encode(), t.output)
        funcs = [c[0] for c in s.commands()]
        self.assertEqual(funcs[:3], ["user-login2", "user-passwd", "user-login"])

    def test_six_methods_numbered(self):
        s = self.server(no_login("methods-many"))
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(b"Select a method of verification:")
        listing = t.expect(b"Method [1-6]: ")
        descriptions = re.findall(rb"\s+(\d)\) ([^\r\n]+)", listing)
        self.assertEqual([d for _, d in descriptions],
                         [b"Push", b"Code", b"Text message", b"Phone call", b"E-mail",
                          b"Security key"])
        t.type("7\r")
        t.expect(b"Please answer with a number from 1 to 6.")
        t.expect(b"Method [1-6]: ")
        t.type("3\r")
        t.expect(b"Don't ask again for this computer? [y/N] ")
        t.type("y\r")
        t.expect(b"Second factor authentication approved")
        self.assertEqual(t.wait(), 0)
        self.assertIn(["user-login2", "-S", "init-auth", "-m", "sms", "-p"], s.commands())

    def test_persist_modes(self):
        # (persist, options, answer to the question or None, -p sent)
        cases = [
            ("enforced", [], None, True),
            ("disabled", [], None, False),
            ("optional", ["--persist"], None, True),
            ("optional", [], "n", False),
        ]
        for persist, options, answer, sent in cases:
            with self.subTest(persist=persist, options=options):
                s = self.server(no_login("persist-disabled", persist=persist))
                t = self.cli(s, "--poll-interval", POLL, *options)
                if answer is not None:
                    # The one method starts; only the question is asked.
                    t.expect(b"Don't ask again for this computer? [y/N] ")
                    t.type(answer + "\r")
                t.expect(b"Second factor authentication approved")
                self.assertEqual(t.wait(), 0)
                self.assertNotIn(b"Don't ask again", t.output if answer is None else b"")
                self.assertNotIn(b"Method [", t.output)
                init = [c for c in s.commands() if c[2:3] == ["init-auth"]]
                self.assertEqual(init, [["user-login2", "-S", "init-auth", "-m", "push"] +
                                        (["-p"] if sent else [])])

    def test_unknown_method_named(self):
        s = self.server(no_login("persist-disabled"))
        t = self.cli(s, "--method", "carrier-pigeon")
        t.expect(b'no method "carrier-pigeon"')
        self.assertEqual(t.wait(), 1)
        self.assertFalse(any(c[2:3] == ["init-auth"] for c in s.commands()))


class Endings(CliTestCase):
    def pending_forever(self):
        return no_login("persist-disabled", methods=[
            {"name": "push", "description": "Push", "response": "poll", "poll": ["pending"]}])

    def test_ctrl_c(self):
        """Ctrl+C at each kind of prompt and while polling: status 1, echo
        back on, nothing left behind."""
        cases = [
            ("password prompt", scenario("login"), [], [(b"Please enter the password: ", None)]),
            ("method prompt", no_login("poll-approve"), [], [(b"Method [1-2]: ", None)]),
            ("persist question", no_login("poll-approve"), [],
             [(b"Method [1-2]: ", "1"), (b"[y/N] ", None)]),
            ("code prompt", no_login("code"), [], [(b"One-time code (K7): ", None)]),
            ("polling", self.pending_forever(), ["--poll-interval", POLL],
             [(b"] Second factor authentication approval is pending.", None)]),
        ]
        for name, data, options, steps in cases:
            with self.subTest(name):
                s = self.server(data)
                t = self.cli(s, *options)
                for text, answer in steps:
                    t.expect(text)
                    if answer is not None:
                        t.type(answer + "\r")
                t.type("\x03")
                t.expect(b"interrupted")
                self.assertEqual(t.wait(), 1)
                self.assertTrue(t.echo_on())
                self.assertEqual(self.leftovers(), [])
                # The line starts on a line of its own, not after the prompt
                # or the status line.
                at = t.output.find(b"orvelmfa-cli: interrupted")
                self.assertEqual(t.output[at - 1:at], b"\n", t.output)

    def test_timeout_bounds_a_silent_server(self):
        s = self.server(scenario("fault-silent"))
        started = time.monotonic()
        t = self.cli(s, "--timeout", "1")
        t.expect(b"gave up after 1 second (--timeout)")
        self.assertEqual(t.wait(), 1)
        self.assertLess(time.monotonic() - started, 10)
        self.assertTrue(t.echo_on())

    def test_poll_limit_ends_the_wait(self):
        s = self.server(self.pending_forever())
        t = self.cli(s, "--poll-interval", POLL, env=self.tuned("poll.limit=1500"))
        t.expect(b"] Second factor authentication approval is pending.")
        t.expect(b"\nNo approval arrived in 2 seconds. Try again or Close to restart.\r\n")
        self.assertEqual(t.wait(), 1)
        # Ended by the limit, not by a server's answer or an interrupt.
        self.assertNotIn(b"interrupted", t.output)

    def test_timeout_replaces_the_poll_limit(self):
        s = self.server(self.pending_forever())
        t = self.cli(s, "--timeout", "1.5", "--poll-interval", POLL,
                     env=self.tuned("poll.limit=100"))
        t.expect(b"gave up after 1.5 seconds (--timeout)")
        self.assertEqual(t.wait(), 1)
        self.assertNotIn(b"No approval arrived", t.output)

    def test_timeout_while_polling(self):
        s = self.server(self.pending_forever())
        t = self.cli(s, "--timeout", "1.5", "--poll-interval", POLL)
        t.expect(b"gave up after 1.5 seconds (--timeout)")
        self.assertEqual(t.wait(), 1)


class Connecting(CliTestCase):
    def test_a_server_that_never_answers(self):
        """The line comes before the connection opens; Ctrl+C ends the wait
        at once; when the connect limit passes, the reason follows."""
        peer = self.silent_peer()
        # Ctrl+C while the connection opens (the default limit is 30 s).
        t = self.cli(peer)
        t.expect(b"Connecting to %s...\r\n" % peer.address.encode(), timeout=5)
        self.assertIsNone(os.waitpid(t.pid, os.WNOHANG)[0] or None, "still connecting")
        started = time.monotonic()
        t.type("\x03")
        t.expect(b"interrupted")
        self.assertEqual(t.wait(timeout=5), 1)
        self.assertLess(time.monotonic() - started, 5)
        self.assertNotIn(b"Error initializing", t.output)

        # The limit passes: the sentence, and under it why.
        t = self.cli(peer, env=self.tuned("connect.timeout=300,keepalive.poll=20"))
        t.expect(b"Connecting to %s...\r\n" % peer.address.encode())
        t.expect(b"Error initializing the VQ Api. Exiting...\r\nThe server at %s did not "
                 b"answer within 1 second.\r\n" % peer.address.encode())
        self.assertEqual(t.wait(), 1)

    def test_the_reason_of_a_failed_connection(self):
        cases = [
            ("127.0.0.1:1", b"TCP connect to 127.0.0.1:1 failed."),
            ("127.0.0.1:70000", b"TCP port number 70000 is out of range."),
            ("ssl:127.0.0.1:1", b"ECONNREFUSED"),
        ]
        for address, reason in cases:
            with self.subTest(address):
                done = self.script(["--method", "push", address, "alice"])
                self.assertEqual(done.returncode, 1)
                self.assertIn(b"Error initializing the VQ Api. Exiting...\n", done.stderr)
                after = done.stderr.split(b"Exiting...\n", 1)[1]
                self.assertIn(reason, after)
                self.assertIn(b"Connecting to %s...\n" % address.encode(), done.stdout)


class FromScript(CliTestCase):
    def test_timeout_without_terminal(self):
        s = self.server(scenario("fault-silent"))
        started = time.monotonic()
        done = self.script(["--method", "push", "--timeout", "1", s.address, "alice"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"gave up after 1 second (--timeout)", done.stderr)
        self.assertLess(time.monotonic() - started, 10)

    def test_code_from_standard_input(self):
        s = self.server(no_login("code"))
        done = self.script(["--method", "otp", s.address, "alice"], "000000\n" + CODE + "\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Invalid one-time code.", done.stderr)
        self.assertIn(b"Second factor authentication approved", done.stdout)
        self.assertNotIn(CODE.encode(), done.stdout + done.stderr)

    def test_end_of_input_instead_of_a_code(self):
        s = self.server(no_login("code"))
        done = self.script(["--method", "otp", s.address, "alice"], "")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"no one-time code given", done.stderr)

    def test_poll_from_script_prints_plain_lines(self):
        s = self.server(no_login("poll-approve", persist="optional"))
        done = self.script(["--method", "push", "--poll-interval", POLL, s.address, "alice"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"\r", done.stdout)
        self.assertNotIn(b"\x1b", done.stdout)
        # One line per message, not one per tick of the clock.
        self.assertEqual(done.stdout.count(b"] Second factor authentication approval is pending.\n"),
                         1, done.stdout)
        # --persist not given and nobody to ask: not persisted.
        self.assertIn(["user-login2", "-S", "init-auth", "-m", "push"], s.commands())


# What may never reach the terminal from the server: C0 controls but the
# line feed and tab of a message, DEL, C1 controls, bidirectional controls, zero-width characters
# and the Unicode line separators.
FORBIDDEN = set(range(0, 0x20)) - {0x09, 0x0A} | {0x7F} | set(range(0x80, 0xA0)) | {
    0x061C, 0x2028, 0x2029, 0x2060, 0xFEFF} | set(range(0x200B, 0x2010)) | set(range(0x202A, 0x202F)) | set(
    range(0x2066, 0x206A))


class HostileServer(CliTestCase):
    def assert_terminal_safe(self, output):
        # The program's own terminal work: the status line's carriage return
        # and erase-to-end, and the line ends of the terminal.
        text = output.replace(b"\x1b[K", b"").replace(b"\r", b"").decode("utf-8")
        bad = sorted({"U+%04X" % ord(c) for c in text if ord(c) in FORBIDDEN})
        self.assertEqual(bad, [], output)

    def test_server_text_never_reaches_the_terminal_raw(self):
        """Every control, C1, bidirectional and zero-width character (and
        binary output and invalid UTF-8) through each output path: the
        method list, a message, the status line, errors and a prompt."""
        cases = [
            ("poll", "1", [b"one<", b"two<", b"sent<", b"] wait<", b"no<"]),
            ("code", "2", [b"sent<", b"One-time code (chal<", b"bad<"]),
        ]
        for name, choice, marks in cases:
            with self.subTest(name):
                s = self.hostile("display")
                t = self.cli(s, "--poll-interval", POLL)
                t.expect(b"Method [1-2]: ")
                t.type(choice + "\r")
                if name == "code":
                    t.expect(b"): ")
                    t.type("000000\r")
                    t.expect(b"bad<")
                    t.expect(b"): ")
                    t.type("\x04")
                self.assertEqual(t.wait(), 1)
                for mark in marks:
                    self.assertIn(mark, t.output)
                self.assertNotIn(b"pwned", t.output)
                self.assert_terminal_safe(t.output)
                # A line feed in a description cannot forge a method line.
                listed = [line for line in t.output.split(b"\n") if line.strip().startswith((b"1)", b"2)"))]
                self.assertEqual(len(listed), 2, t.output)

    def test_input_is_never_read(self):
        s = self.hostile("input")
        done = self.script(["--method", "push", s.address, "alice"], "typed line\n")
        self.assertEqual(done.returncode, 1)
        replies = s.output()
        self.assertIn(b'"data": ""', replies)
        self.assertNotIn(b"typed", replies)

    def test_a_held_command_is_given_up(self):
        s = self.hostile("hold")
        self.env["ORVELMFA_TUNE"] = "command.idle=500,keepalive.poll=20"
        started = time.monotonic()
        done = self.script(["--method", "push", s.address, "alice"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"The server did not answer for 1 seconds; the command was given up.", done.stderr)
        self.assertLess(time.monotonic() - started, 15)

    def test_the_chosen_line_starts_its_method(self):
        """Two methods with one description: the line chosen decides."""
        push = {"description": "Same", "response": "poll", "poll": ["approved"]}
        s = self.server(no_login("poll-approve", persist="disabled",
                                 methods=[dict(push, name="b"), dict(push, name="a")]))
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(b"Method [1-2]: ")
        t.type("1\r")
        self.assertEqual(t.wait(), 0, t.output)
        self.assertIn(["user-login2", "-S", "init-auth", "-m", "b"], s.commands())


if __name__ == "__main__":
    unittest.main()
