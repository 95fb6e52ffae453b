#!/usr/bin/env python3
"""Proves the test server runs: a tiny client with its own framing code talks
to it over TCP, TLS and stdio, and checks the frames byte for byte where the
format is fixed.  It shares no code with the server."""

import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SERVER = os.path.join(SOURCE_DIR, "tools", "testserver", "orvel_testserver.py")
SCENARIOS = os.path.join(SOURCE_DIR, "tools", "testserver", "scenarios")
DEADLINE = 10.0  # upper bound for anything that should happen at once
# Start-up may first make RSA keys with the openssl command line, which a busy
# machine can take many seconds over.
START_DEADLINE = 90.0


def md5(*parts):
    h = hashlib.md5()
    for p in parts:
        h.update(p if isinstance(p, bytes) else p.encode())
    return h.hexdigest().upper().encode()


def code_of(severity, args, generic, subsystem, unique):
    return severity << 28 | args << 24 | generic << 16 | subsystem << 10 | unique


def severity_of(pairs):
    return int(dict(pairs)[b"code0"]) >> 28


def msg_id(pairs):
    code = int(dict(pairs)[b"code0"])
    return ((code >> 10) & 0x3F, code & 0x3FF)


def render(fmt, params):
    """A message text as the client shows it, for the formats this server sends."""
    text = re.sub(r"%'(.*?)'%", r"\1", fmt)
    text = re.sub(r"\[([^\[\]%]*)%(\w+)%([^\[\]|]*)(?:\|([^\]]*))?\]",
                  lambda m: m[1] + params[m[2]] + m[3] if params.get(m[2]) else m[4] or "", text)
    return re.sub(r"%(\w+)%", lambda m: params.get(m[1], ""), text)


# ---- the tiny client -----------------------------------------------------

def enc_var(name, value):
    name = name if isinstance(name, bytes) else name.encode()
    value = value if isinstance(value, bytes) else str(value).encode()
    return name + b"\x00" + struct.pack("<I", len(value)) + value + b"\x00"


def enc_frame(pairs):
    body = b"".join(enc_var(n, v) for n, v in pairs)
    n = struct.pack("<I", len(body))
    return bytes([n[0] ^ n[1] ^ n[2] ^ n[3]]) + n + body


def dec_body(body):
    pairs, p = [], 0
    while p < len(body):
        z = body.index(b"\x00", p)
        (length,) = struct.unpack("<i", body[z + 1:z + 5])
        v = z + 5
        if length < 0 or v + length + 1 > len(body) or body[v + length] != 0:
            raise ValueError("bad variable")
        pairs.append((body[p:z], body[v:v + length]))
        p = v + length + 1
    return pairs


class Call:
    def __init__(self, pairs, raw):
        self.pairs = pairs
        self.raw = raw
        self.vars = {}
        for n, v in pairs:
            self.vars.setdefault(n, v)
        self.func = self.vars.get(b"func", b"").decode()

    def __getitem__(self, name):
        return self.vars[name.encode()]

    def get(self, name, default=None):
        return self.vars.get(name.encode(), default)


class Client:
    """Speaks just enough of the protocol; answers flush1 and compress1 itself."""

    def __init__(self, sock=None, pipes=None, peer="127.0.0.1:0"):
        self.sock = sock
        self.pipes = pipes
        self.peer = peer.encode()
        self.level = 0
        self.buf = bytearray()
        self.inflater = None
        self.deflater = None
        self.flushes = []  # (flush1 call, bytes received since the previous flush1)
        self.since_flush = 0
        self.received = []  # every frame, as it came

    @classmethod
    def tcp(cls, port, tls=False):
        sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            sock = ctx.wrap_socket(sock)
        return cls(sock=sock, peer="127.0.0.1:%d" % port)

    def send_raw(self, data):
        if self.sock:
            self.sock.sendall(data)
        else:
            self.pipes[1].write(data)
            self.pipes[1].flush()

    def recv_raw(self):
        if self.sock:
            return self.sock.recv(65536)
        fd = self.pipes[0].fileno()
        ready, _, _ = select.select([fd], [], [], DEADLINE)
        if not ready:
            raise socket.timeout()
        return os.read(fd, 65536)

    def send(self, func, pairs=()):
        data = enc_frame(list(pairs) + [("func", func)])
        if self.deflater:
            data = self.deflater.compress(data) + self.deflater.flush(zlib.Z_FULL_FLUSH)
        self.send_raw(data)

    def read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.recv_raw()
            if not chunk:
                raise EOFError("stream ended")
            self.buf += self.inflater.decompress(chunk) if self.inflater else chunk
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def recv_frame(self):
        head = self.read_exact(5)
        (n,) = struct.unpack("<I", head[1:])
        if head[0] != head[1] ^ head[2] ^ head[3] ^ head[4] or not 11 <= n <= 0x1FFFFFFE:
            raise ValueError("bad header %s" % head.hex())
        return head + self.read_exact(n)

    def recv(self):
        while True:
            raw = self.recv_frame()
            self.received.append(raw)
            call = Call(dec_body(raw[5:]), raw)
            if call.func == "protocol":
                self.level = int(call.get("server2") or call.get("server") or b"0")
            if call.func == "flush1":
                self.flushes.append((call, self.since_flush))
                self.since_flush = 0
                self.send("flush2", [(n, v) for n, v in call.pairs if n not in (b"func", b"data")])
                continue
            self.since_flush += len(raw)
            if call.func == "compress1":
                self.inflater = zlib.decompressobj(-15)
                pending = bytes(self.buf)
                self.buf = bytearray(self.inflater.decompress(pending))
                self.send("compress2")
                self.deflater = zlib.compressobj(-1, zlib.DEFLATED, -15, 8, 0)
                continue
            return call

    def until_release(self):
        calls = []
        while True:
            call = self.recv()
            calls.append(call)
            if call.func == "release":
                return calls

    def protocol(self):
        self.send("protocol", [("cmpfile", ""), ("client", "83"), ("tag", ""), ("api", "83"), ("host", "testhost"),
                               ("port", "127.0.0.1:1"), ("sndbuf", "2048"), ("rcvbuf", "2048")])

    def command(self, name, *args, user="alice"):
        pairs = [("client", "ws"), ("cwd", "/tmp"), ("host", "testhost"), ("os", "NT"), ("user", user),
                 ("charset", "1"), ("clientCase", "1"), ("prog", "tests")]
        pairs += [("", a) for a in args]
        self.send("user-" + name, pairs)

    def answer_prompt(self, call, answer):
        """Answers a client-Prompt as the authenticator computes it."""
        answer = answer.encode() if isinstance(answer, str) else answer
        mine = []
        if call.get("digest") is not None and answer:
            answer = md5(answer)
            if call["digest"]:
                answer = md5(answer, call["digest"])
            mine.append(("daddr", self.peer))
            if self.level > 28:
                answer = md5(answer, self.peer)
        else:
            params = {n.decode(): v.decode("utf-8", "replace") for n, v in call.pairs}
            text = (call.get("data") or render(params.get("fmt0", ""), params).encode()).lower()
            if answer and (call.get("noecho") is not None or b"pass" in text):
                answer = md5(answer)
        mine.append(("data", answer))
        if self.level < 6:
            mine += [("client", "ws"), ("user", "alice")]
        mine += [(n, v) for n, v in call.pairs if n not in (b"data", b"func")]
        self.send(call["confirm"].decode(), mine)

    def answer_crypto(self, call, ticket):
        pairs = [("daddr", self.peer)]
        if ticket:
            h = md5(call["token"], ticket)
            if self.level > 28:
                h = md5(h, self.peer)
            pairs.append(("token", h))
        else:
            pairs.append(("token", ""))
        self.send(call["confirm"].decode(), pairs)

    def close(self):
        if self.sock:
            self.sock.close()


# ---- the server under test -----------------------------------------------

class Server:
    def __init__(self, scenario, *extra, cert_dir=None):
        self.dir = tempfile.mkdtemp(prefix="orvel-ts-")
        self.port_file = os.path.join(self.dir, "port")
        self.transcript = os.path.join(self.dir, "transcript.jsonl")
        self.fingerprint_file = os.path.join(self.dir, "fingerprint")  # written for TLS only
        args = [sys.executable, SERVER, "--scenario", scenario, "--port", "0", "--port-file", self.port_file,
                "--transcript", self.transcript, "--idle-timeout", "30", "--fingerprint-file", self.fingerprint_file,
                "--cert-dir", cert_dir or os.path.join(self.dir, "certs")] + list(extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stderr = []
        self._stderr_changed = threading.Condition()
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()
        line = self._read_stdout_line()
        m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.proc.kill()
            raise AssertionError("server did not start: %r %s" % (line, "".join(self.stderr)))
        self.port = int(m.group(1))

    def _read_stdout_line(self):
        fd, line, end = self.proc.stdout.fileno(), b"", time.monotonic() + START_DEADLINE
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0, end - time.monotonic()))
            chunk = os.read(fd, 1) if ready else b""
            if not chunk:
                break
            line += chunk
        return line.decode()

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self._stderr_changed:
                self.stderr.append(line.decode())
                self._stderr_changed.notify_all()

    def wait_stderr(self, pattern):
        with self._stderr_changed:
            ok = self._stderr_changed.wait_for(lambda: any(re.search(pattern, l) for l in self.stderr), DEADLINE)
        if not ok:
            raise AssertionError("no %r in server log: %s" % (pattern, "".join(self.stderr)))
        return next(re.search(pattern, l) for l in self.stderr if re.search(pattern, l))

    def client(self, tls=False):
        return Client.tcp(self.port, tls)

    def stop(self):
        """Stops the server with SIGTERM; returns its exit status."""
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(DEADLINE)
        self._stderr_reader.join(DEADLINE)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def transcript_lines(self):
        with open(self.transcript) as f:
            return [json.loads(line) for line in f]


class ServerCase(unittest.TestCase):
    scenario = "login"
    extra = ()

    def setUp(self):
        self.server = Server(self.scenario, *self.extra)
        self.addCleanup(self.server.remove)
        self.c = self.server.client()

    def tearDown(self):
        self.c.close()
        self.assertEqual(self.server.stop(), 0, "server did not stop cleanly on SIGTERM")
        warnings = [l for l in self.server.transcript_lines() if l.get("event") == "warning"]
        self.assertEqual(warnings, [])

    def until_prompt(self, ticket=None, c=None):
        """Reads up to the next prompt, answering a login challenge on the way."""
        c = c or self.c
        before = []
        while True:
            call = c.recv()
            if call.func == "client-Prompt":
                return before, call
            if call.func == "client-Crypto":
                c.answer_crypto(call, ticket)
                continue
            self.assertNotEqual(call.func, "release", "the command ended without a prompt")
            before.append(call)

    def login(self, c=None, password="alice-pass-1"):
        c = c or self.c
        c.command("login")
        before, prompt = self.until_prompt(c=c)
        c.answer_prompt(prompt, password)
        return before + c.until_release()

    def ticket(self, c=None):
        calls = self.login(c)
        tickets = [x["data"] for x in calls if x.func == "client-SetPassword"]
        self.assertEqual(len(tickets), 1, [x.func for x in calls])
        return tickets[0]

    def login2(self, ticket, *args, c=None):
        """Runs login2 and returns its calls; answers the login challenge with ticket."""
        c = c or self.c
        c.command("login2", *args)
        calls = []
        while True:
            call = c.recv()
            if call.func == "client-Crypto":
                c.answer_crypto(call, ticket)
                continue
            calls.append(call)
            if call.func == "release":
                return calls

    def messages(self, calls):
        return [(msg_id(x.pairs), severity_of(x.pairs)) for x in calls if x.func == "client-Message"]


class ProtocolTest(ServerCase):
    def test_protocol_exchange_and_discover_frames(self):
        self.c.protocol()
        self.c.command("discover")
        proto = self.c.recv()
        self.assertEqual(proto.pairs, [(b"server2", b"46"), (b"security", b"0"), (b"func", b"protocol")])
        release = self.c.recv()
        # The smallest ending of every command, byte for byte.
        self.assertEqual(release.raw, bytes.fromhex("1111000000") + b"func\x00\x07\x00\x00\x00release\x00")
        self.assertEqual(proto.raw[:5], bytes([len(proto.raw) - 5, len(proto.raw) - 5, 0, 0, 0]))

    def test_unknown_command_is_the_usage_message(self):
        self.c.protocol()
        self.c.command("frobnicate")
        calls = self.c.until_release()
        self.assertEqual(self.messages(calls), [((7, 26), 3)])
        msg = calls[1]
        self.assertEqual(msg["fmt0"], b"Unknown command.  Try '%'vq help'%' for info.")
        self.assertEqual(int(msg["code0"]), code_of(3, 0, 1, 7, 26))

    def test_login_issues_ticket_that_later_commands_accept(self):
        self.c.protocol()
        calls = self.login()
        self.assertEqual([x.func for x in calls], ["protocol", "client-SetPassword", "client-Message", "release"])
        setpw = calls[1]
        self.assertEqual(setpw["data2"], b"login")
        self.assertEqual(setpw["user"], b"alice")
        self.assertRegex(setpw["data"].decode(), r"^[0-9A-F]{32}$")
        self.assertEqual(self.messages(calls), [((7, 950), 1)])
        calls = self.login2(setpw["data"], "-S", "check-auth")
        self.assertEqual(self.messages(calls), [((7, 891), 3)])

    def test_login_prompt_is_a_hidden_digest_prompt(self):
        self.c.protocol()
        self.c.command("login")
        _, prompt = self.until_prompt()
        self.assertEqual(prompt["data"], b"Enter password: ")
        self.assertEqual(prompt["noecho"], b"")
        self.assertRegex(prompt["digest"].decode(), r"^[0-9A-F]{32}$")
        self.c.answer_prompt(prompt, "alice-pass-1")
        self.assertEqual(self.messages(self.c.until_release()), [((7, 950), 1)])

    def test_refusals(self):
        self.c.protocol()
        ticket = self.ticket()

        def other_user():
            self.c.command("login2", "-S", "check-auth", user="bob")
            return self.c.until_release()

        cases = [
            ("wrong password", lambda: self.login(password="nope"), [((7, 38), 3)]),
            ("empty password", lambda: self.login(password=""), [((7, 38), 3)]),
            ("no ticket", lambda: self.login2(b"", "-S", "check-auth"), [((7, 21), 3)]),
            ("unknown ticket", lambda: self.login2(b"0" * 32, "-S", "check-auth"), [((7, 312), 3)]),
            ("no state", lambda: self.login2(ticket, "-m", "push"), [((7, 953), 3)]),
            ("unknown method", lambda: self.login2(ticket, "-S", "init-auth", "-m", "nope"), [((7, 952), 3)]),
            ("empty method", lambda: self.login2(ticket, "-S", "init-auth", "-m", ""), [((7, 952), 3)]),
            ("unknown user", other_user, [((7, 954), 3)]),
        ]
        for name, run, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.messages(run()), expected)

    def test_transcript_holds_every_frame(self):
        self.c.protocol()
        ticket = self.ticket()
        self.login2(ticket, "-S", "check-auth")
        self.login2(b"", "-S", "check-auth")
        lines = self.server.transcript_lines()
        frames = [l for l in lines if "dir" in l]
        self.assertEqual(frames[0]["dir"], "recv")
        self.assertEqual(frames[0]["func"], "protocol")
        self.assertIn(["api", "83"], frames[0]["vars"])
        self.assertEqual(frames[1]["func"], "user-login")
        sent = [bytes.fromhex(l["frame"]) for l in frames if l["dir"] == "send"]
        self.assertEqual(sent, self.c.received)
        answer = [l for l in frames if l["func"] == "dm-Login"]
        self.assertEqual(len(answer), 1)
        self.assertIn(["daddr", "127.0.0.1:%d" % self.server.port], answer[0]["vars"])
        checks = [l["ok"] for l in lines if l.get("event") == "ticket-check"]
        self.assertEqual(checks, [True, False])
        self.assertEqual(stat.S_IMODE(os.stat(self.server.transcript).st_mode), 0o600)

    def test_secrets_stay_out_of_the_log(self):
        self.c.protocol()
        ticket = self.ticket()
        self.login2(ticket, "-S", "check-auth")
        self.c.close()
        self.server.wait_stderr(r"conn 1: closed")
        log = "".join(self.server.stderr)
        self.assertNotIn("alice-pass-1", log)
        self.assertNotIn(ticket.decode(), log)


class SecondFactorTest(ServerCase):
    scenario = "poll-approve"

    def test_list_init_and_poll(self):
        self.c.protocol()
        ticket = self.ticket()
        calls = self.login2(ticket, "-S", "list-methods")
        records = [x.pairs[:-1] for x in calls if x.func == "client-FstatInfo"]
        self.assertEqual(records, [
            [(b"methodName", b"push"), (b"methodDesc", b"Push notification to the phone app")],
            [(b"methodName", b"otp"), (b"methodDesc", b"One-time code from the authenticator app")],
            [(b"persist", b"optional")]])
        self.assertEqual(self.messages(self.login2(ticket, "-S", "check-auth", "-m", "push")), [((7, 903), 3)])
        calls = self.login2(ticket, "-S", "init-auth", "-m", "push", "-p")
        record = [x for x in calls if x.func == "client-FstatInfo"][0]
        self.assertEqual(record.pairs[-2], (b"responseMethod", b"poll"))
        polls = [self.messages(self.login2(ticket, "-S", "check-auth")) for _ in range(4)]
        self.assertEqual(polls, [[((7, 912), 3)], [((7, 912), 3)], [((7, 896), 1)], [((7, 893), 1)]])

    def test_code_method_prompt_and_retry(self):
        self.c.protocol()
        ticket = self.ticket()
        calls = self.login2(ticket, "-S", "init-auth", "-m", "otp")
        record = [x for x in calls if x.func == "client-FstatInfo"][0]
        self.assertEqual(record["challenge"], b"K7")
        self.assertEqual(record["responseMethod"], b"code")
        for answer, expected in (("135791", [((7, 47), 3)]), ("246810", [((7, 896), 1)])):
            self.c.command("login2", "-S", "check-auth", "-m", "otp")
            _, call = self.until_prompt(ticket)
            self.assertIsNone(call.get("data"))
            self.assertEqual(msg_id(call.pairs), (7, 909))
            self.assertEqual(call["fmt0"], b"Enter OTP[ (%challenge%)]: ")
            self.assertEqual(call["challenge"], b"K7")
            self.c.answer_prompt(call, answer)
            self.assertEqual(self.messages(self.c.until_release()), expected)
        self.assertEqual(self.messages(self.login2(ticket, "-S", "check-auth")), [((7, 893), 1)])

    def test_trigger_failure_result_is_the_last_parameter(self):
        self.c.protocol()
        ticket = self.ticket()
        self.login2(ticket, "-S", "init-auth", "-m", "otp")
        self.c.command("login2", "-S", "check-auth", "-m", "otp")
        _, call = self.until_prompt(ticket)
        self.c.answer_prompt(call, "")
        msg = [x for x in self.c.until_release() if x.func == "client-Message"][0]
        # The front end shows the last parameter's value, so "result" must come last.
        names = [n for n, _ in msg.pairs]
        self.assertEqual(names, [b"code0", b"fmt0", b"trigger", b"result", b"func"])
        self.assertEqual(msg["result"], b"Invalid one-time code.")


class PasswordChangeTest(ServerCase):
    scenario = "password-change"

    def test_change_then_login(self):
        self.c.protocol()
        self.assertEqual(self.messages(self.login2(b"", "-S", "check-auth")), [((7, 307), 3)])
        self.c.command("passwd")
        texts = []
        for answer in ("alice-pass-1", "fresh-pass-2", "fresh-pass-2"):
            _, prompt = self.until_prompt()
            texts.append(prompt["data"])
            self.c.answer_prompt(prompt, answer)
        self.assertEqual(texts, [b"Enter old password: ", b"Enter new password: ", b"Re-enter new password: "])
        self.assertEqual(self.messages(self.c.until_release()), [((7, 951), 1)])
        self.assertEqual(self.messages(self.login(password="alice-pass-1")), [((7, 38), 3)])
        ticket = self.ticket_with("fresh-pass-2")
        self.assertEqual(self.messages(self.login2(ticket, "-S", "check-auth")), [((7, 891), 3)])

    def test_new_passwords_must_match(self):
        self.c.protocol()
        self.c.command("passwd")
        for answer in ("alice-pass-1", "one", "two"):
            self.c.answer_prompt(self.until_prompt()[1], answer)
        self.assertEqual(self.messages(self.c.until_release()), [((7, 39), 3)])

    def ticket_with(self, password):
        calls = self.login(password=password)
        return [x["data"] for x in calls if x.func == "client-SetPassword"][0]


class OldServerTest(ServerCase):
    scenario = "old-server"

    def test_digest_without_address_below_level_29(self):
        self.c.protocol()
        calls = self.login()
        self.assertEqual(calls[0].pairs, [(b"server", b"5"), (b"func", b"protocol")])
        self.assertEqual(self.messages(calls), [((7, 950), 1)])


class CompressionTest(ServerCase):
    scenario = "compress"

    def test_handshake_then_compressed_both_ways(self):
        self.c.protocol()
        ticket = self.ticket()
        self.assertIsNotNone(self.c.inflater)
        calls = self.login2(ticket, "-S", "list-methods")
        self.assertEqual(len([x for x in calls if x.func == "client-FstatInfo"]), 3)
        lines = self.server.transcript_lines()
        sent = [l for l in lines if l.get("dir") == "send"]
        self.assertEqual([l["func"] for l in sent[:2]], ["protocol", "compress1"])
        self.assertFalse(sent[1]["compressed"])
        self.assertTrue(sent[2]["compressed"])
        recv = [l for l in lines if l.get("dir") == "recv"]
        c2 = [i for i, l in enumerate(recv) if l["func"] == "compress2"][0]
        self.assertFalse(recv[c2]["compressed"])
        self.assertTrue(all(l["compressed"] for l in recv[c2 + 1:]))


class FlowControlTest(ServerCase):
    scenario = "flow-control"

    def test_flush1_counts_bytes_and_server_waits_for_flush2(self):
        self.c.protocol()
        ticket = self.ticket()
        self.login2(ticket, "-S", "list-methods")
        self.assertTrue(self.c.flushes)
        for call, received in self.c.flushes:
            self.assertEqual([n for n, _ in call.pairs], [b"himark", b"fseq", b"func"])
            self.assertEqual(call["himark"], b"300")
            self.assertEqual(int(call["fseq"]), received + 60)
        # From the server's side: it never has more than the high mark (plus the
        # frame that crossed it) unacknowledged when it sends a frame.
        unacked, frames = 0, [l for l in self.server.transcript_lines() if "dir" in l]
        biggest = max(len(l["frame"]) // 2 for l in frames)
        for l in frames:
            size = len(l["frame"]) // 2
            if l["dir"] == "send" and l["func"] != "flush1":
                self.assertLessEqual(unacked, 300 + 60 + biggest)
                unacked += size
            elif l["dir"] == "send":
                unacked += 60
            elif l["func"] == "flush2":
                unacked -= int(dict(l["vars"])["fseq"])
        checks = [l for l in self.server.transcript_lines() if l.get("event") == "check"]
        self.assertTrue(checks and all(l["ok"] for l in checks), checks)


class DemoTest(ServerCase):
    scenario = "demo"
    extra = ("--quiet",)

    def test_code_is_shown_and_accepted(self):
        self.c.protocol()
        self.c.command("login2", "-S", "init-auth", "-m", "otp", user="demo")
        self.c.until_release()
        code = self.server.wait_stderr(r"one-time code for demo \(method otp\): (\d{6})").group(1)
        self.c.command("login2", "-S", "check-auth", "-m", "otp", user="demo")
        self.c.answer_prompt(self.until_prompt()[1], code)
        self.assertEqual(self.messages(self.c.until_release()), [((7, 896), 1)])
        self.assertFalse([l for l in self.server.stderr if l.startswith("testserver: conn")], "--quiet logs")


class StdioTest(unittest.TestCase):
    def test_command_pipe_mode(self):
        tmp = tempfile.mkdtemp(prefix="orvel-ts-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        transcript = os.path.join(tmp, "t.jsonl")
        proc = subprocess.Popen([sys.executable, SERVER, "--scenario", "login", "--stdio", "--transcript",
                                 transcript, "--idle-timeout", "30"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        c = Client(pipes=(proc.stdout, proc.stdin), peer="unknown")
        c.protocol()
        c.command("login")
        self.assertEqual(c.recv().func, "protocol")
        prompt = c.recv()
        c.answer_prompt(prompt, "alice-pass-1")  # the digest carries the address "unknown"
        calls = c.until_release()
        self.assertEqual([x.func for x in calls], ["client-SetPassword", "client-Message", "release"])
        c.send("release2")
        proc.stdin.close()
        self.assertEqual(proc.wait(DEADLINE), 0)
        self.assertEqual(proc.stdout.read(), b"")
        proc.stdout.close()
        proc.stderr.close()
        with open(transcript) as f:
            events = [json.loads(l) for l in f if '"event"' in l]
        self.assertIn({"reason": "release2"}, [{"reason": e.get("reason")} for e in events if e["event"] == "closed"])


class BoundsTest(unittest.TestCase):
    """The server waits for nobody for ever and listens on 127.0.0.1 alone."""

    def start(self, *extra, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen([sys.executable, SERVER, "--scenario", "login"] + list(extra), stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def listening_port(self, proc):
        line = proc.stdout.readline().decode()
        return int(re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line).group(1))

    def test_waits_end(self):
        def idle_client():
            proc = self.start("--once", "--idle-timeout", "0.3")
            port = self.listening_port(proc)
            with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
                self.assertEqual(s.recv(16), b"")  # closed by the server, not by our timeout
            return proc, 0

        def nobody_connects():
            return self.start("--once", "--idle-timeout", "0.3"), 1

        def silent_pipe():
            r, w = os.pipe()
            self.addCleanup(os.close, w)
            proc = self.start("--stdio", "--idle-timeout", "0.3", stdin=r)
            os.close(r)
            return proc, 0

        for name, run in (("idle client", idle_client), ("no connection", nobody_connects),
                          ("silent pipe", silent_pipe)):
            with self.subTest(name):
                proc, status = run()
                self.assertEqual(proc.wait(DEADLINE), status)

    def test_loopback_only(self):
        proc = self.start()
        port = self.listening_port(proc)
        # Another loopback address reaches the host, but not a socket bound to 127.0.0.1.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", port), timeout=DEADLINE).close()
        socket.create_connection(("127.0.0.1", port), timeout=DEADLINE).close()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(DEADLINE), 0)


class CommandLineTest(unittest.TestCase):
    def test_bad_scenarios_are_refused(self):
        tmp = tempfile.mkdtemp(prefix="orvel-ts-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        cases = [("typo", {"methds": []}, "unknown key"), ("not json", None, "not valid JSON"),
                 ("bad step", {"methods": [{"name": "m", "poll": ["maybe"]}]}, "poll\\[0\\].step")]
        for name, content, message in cases:
            with self.subTest(name):
                path = os.path.join(tmp, "s.json")
                with open(path, "w") as f:
                    f.write("{" if content is None else json.dumps(content))
                r = subprocess.run([sys.executable, SERVER, "--scenario", path], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=DEADLINE)
                self.assertEqual(r.returncode, 2)
                self.assertRegex(r.stderr.decode(), message)

    def test_every_scenario_loads(self):
        names = sorted(f[:-5] for f in os.listdir(SCENARIOS) if f.endswith(".json"))
        code = ("import sys; sys.path.insert(0, %r); from orvelts.scenario import load\n"
                "for n in sys.argv[1:]: load(%r + '/' + n + '.json')" % (os.path.dirname(SERVER), SCENARIOS))
        subprocess.run([sys.executable, "-c", code] + names, check=True, timeout=DEADLINE)
        with open(os.path.join(os.path.dirname(SERVER), "README.md")) as f:
            readme = f.read()
        table = readme.split("\n## Scenarios\n", 1)[1].split("\n## ", 1)[0]
        listed = re.findall(r"^\| `([^`]+)` \|", table, re.M)
        self.assertEqual(sorted(listed), names, "the README's scenario table and the scenario files differ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
