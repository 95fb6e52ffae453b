"""One client connection: the protocol exchange, the commands, flow control,
compression and the scripted faults.

Server-wide state (the user's password, issued tickets, the running
second-factor attempt) lives in ServerState and survives reconnections.
"""

import collections
import hashlib
import hmac
import secrets
import struct
import subprocess
import threading
import time

from . import catalog as C
from .transport import PeerGone
from .wire import Timeout, WireError, encode_body, encode_var, frame, header

FLUSH1_ALLOWANCE = 60  # bytes a flush request is counted as


def hex_md5(*parts):
    m = hashlib.md5()
    for p in parts:
        m.update(p if isinstance(p, bytes) else p.encode("utf-8"))
    return m.hexdigest().upper().encode("ascii")


def is_hex32(value):
    return len(value) == 32 and all(c in b"0123456789abcdefABCDEF" for c in value)


def random_hex32():
    return secrets.token_hex(16).upper()


def aes_block(key_text, block, decrypt=False):
    """The masking transform: AES-128 on one 16-byte block, keyed with the
    first 16 bytes of key_text, by the openssl command line (the standard
    library has no AES)."""
    key = key_text[:16]
    if len(key) != 16 or len(block) != 16:
        raise ValueError("AES-128 needs a 16-byte key and block")
    cmd = ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()]
    if decrypt:
        cmd.append("-d")
    out = subprocess.run(cmd, input=block, capture_output=True, check=True, timeout=30).stdout
    if len(out) != 16:
        raise ValueError("openssl gave %d bytes for one block" % len(out))
    return out


def unscramble_text(hex_text, key_text):
    """The inverse of the client's text scrambling: 32 hex digits per block,
    zero padding removed from the end."""
    raw = bytes.fromhex(hex_text.decode("ascii"))
    if not raw or len(raw) % 16:
        raise ValueError("scrambled text is not whole blocks")
    plain = b"".join(aes_block(key_text, raw[i:i + 16], decrypt=True) for i in range(0, len(raw), 16))
    return plain.rstrip(b"\0")


def mask_secret(secret_hex, digest_hex, key_text):
    """What a masked client-SetPassword carries: the secret exclusive-ored with
    the scrambled digest."""
    mask = aes_block(key_text, bytes.fromhex(digest_hex))
    data = bytes(a ^ b for a, b in zip(bytes.fromhex(secret_hex), mask))
    return data.hex().upper()


class ClientClosed(Exception):
    """The client sent release2."""


class FaultPlayed(Exception):
    """A scripted fault ended the connection."""


class CommandEnd(Exception):
    """The command stops here; release still goes out."""


class CommandAbandoned(Exception):
    """The client gave up on the command (it started another without answering)."""


class Attempt:
    def __init__(self, method, code, persist):
        self.method = method
        self.code = code
        self.persist = persist
        self.polls = 0


class UserState:
    def __init__(self, cfg, already_approved):
        self.name = cfg["name"]
        self.password_hash = hex_md5(cfg["password"]) if cfg["password"] is not None else None
        self.must_change = cfg["must_change_password"]
        self.tickets = set(t.encode("utf-8") for t in cfg["tickets"])
        self.second_factor = cfg["second_factor"]
        self.approved = already_approved
        self.attempt = None


class ServerState:
    def __init__(self, scenario, log, transcript, options):
        self.scenario = scenario
        self.log = log
        self.transcript = transcript
        self.options = options
        self.lock = threading.Lock()
        self.user = UserState(scenario["user"], scenario["already_approved"])
        self._fault_matches = 0
        self._fault_done = False

    def take_fault(self, command, args):
        """The fault to play on this command, if it is the one the scenario names."""
        fault = self.scenario["fault"]
        if fault is None:
            return None
        with self.lock:
            if self._fault_done:
                return None
            if fault["command"] is not None and fault["command"] != command:
                return None
            if fault["state"] is not None and _option(args, "-S") != fault["state"]:
                return None
            self._fault_matches += 1
            if self._fault_matches < fault["nth"]:
                return None
            self._fault_done = True
            return fault["type"]


def _option(args, flag):
    for i, a in enumerate(args):
        if a == flag and i + 1 < len(args):
            return args[i + 1]
    return None


class Session:
    def __init__(self, state, transport, stream, conn_id):
        self.state = state
        self.sc = state.scenario
        self.opts = state.options
        self.transport = transport
        self.stream = stream
        self.conn = conn_id
        self.peer_text = transport.local_text.encode("utf-8")
        self.level = self.sc["server_level"]
        self.protocol_sent = False
        self.client_protocol = None
        self.messages_seen = 0
        self.queue = collections.deque()
        fc = self.sc["flow_control"]
        self.fc = fc
        self.sent_since_flush = 0
        self.in_flight = 0
        self.flush_pending = collections.deque()
        self.commands = {"discover": self.cmd_discover, "login": self.cmd_login,
                         "passwd": self.cmd_passwd, "login2": self.cmd_login2}

    # ---- logging -------------------------------------------------------

    def log(self, text):
        self.state.log("conn %d: %s" % (self.conn, text))

    def warn(self, text):
        self.state.log("conn %d: warning: %s" % (self.conn, text), always=True)
        self.state.transcript.event(self.conn, "warning", text=text)

    def check(self, what, ok, **details):
        self.state.transcript.event(self.conn, "check", what=what, ok=ok, **details)
        if not ok:
            self.warn("%s check failed" % what)

    # ---- the connection ------------------------------------------------

    def serve(self):
        reason = "end of stream"
        try:
            while True:
                msg = self.next_message(self.opts.idle_timeout)
                if msg is None:
                    break
                if msg.func.startswith("user-"):
                    self.run_command(msg)
                else:
                    self.warn("unexpected %s outside a command" % msg.func)
        except ClientClosed:
            reason = "release2"
        except FaultPlayed as e:
            reason = "fault %s" % e
        except Timeout:
            reason = "idle timeout"
            self.log("client idle for %g s; closing" % self.opts.idle_timeout)
        except WireError as e:
            reason = "bad input"
            self.warn("bad input from client: %s" % e)
        except PeerGone as e:
            reason = "client gone"
            self.log(str(e))
        finally:
            try:
                self.stream.flush()
            except PeerGone:
                pass
            self.transport.close()
            self.state.transcript.event(self.conn, "closed", reason=reason)
            self.log("closed (%s)" % reason)

    def _read(self, timeout):
        """Reads one message and runs the built-in functions; returns the message,
        or None at the end of the stream, or True when a built-in consumed it."""
        compressed = self.stream.receive_compressed
        msg = self.stream.read_message(timeout)
        if msg is None:
            return None
        self.state.transcript.frame(self.conn, "recv", msg.pairs, msg.raw, compressed)
        func = msg.func
        self.messages_seen += 1
        if self.opts.verbose:
            self.log("<- %s" % func)
        if func is None:
            raise WireError("message without func")
        if self.messages_seen == 1 and func != "protocol":
            self.warn("first message is %s, not protocol" % func)
        if func == "protocol":
            if self.client_protocol is not None:
                self.warn("second protocol message")
            self.client_protocol = msg
            return True
        if func == "flush2":
            self.on_flush2(msg)
            return True
        if func == "flush1":
            self.warn("client sent flush1")
            self.invoke("flush2", [(n, v) for n, v in msg.pairs if n not in (b"func", b"data")], flow=False)
            return True
        if func == "compress2":
            if self.stream.receive_compressed:
                self.warn("second compress2")
            self.stream.start_receive_compression()
            self.state.transcript.event(self.conn, "receive-compression")
            return True
        if func == "compress1":
            self.stream.start_receive_compression()
            self.invoke("compress2", flow=False)
            self.stream.start_send_compression()
            self.state.transcript.event(self.conn, "receive-compression")
            self.state.transcript.event(self.conn, "send-compression")
            return True
        if func == "release2":
            raise ClientClosed()
        return msg

    def next_message(self, timeout):
        if self.queue:
            return self.queue.popleft()
        while True:
            msg = self._read(timeout)
            if msg is not True:
                return msg

    def wait_reply(self, func):
        while True:
            msg = self.next_message(self.opts.idle_timeout)
            if msg is None:
                raise PeerGone("client closed while the server waited for %s" % func)
            if msg.func == func:
                return msg
            if msg.func.startswith("user-"):
                # The client ended its command without answering (a failed
                # prompt does that); this one is its next command.
                self.queue.appendleft(msg)
                raise CommandAbandoned(func)
            self.warn("expected %s, got %s" % (func, msg.func))

    def invoke(self, func, pairs=(), flow=True):
        pairs = list(pairs) + [("func", func)]
        data = frame(encode_body(pairs))
        self.state.transcript.frame(self.conn, "send", pairs, data, self.stream.send_compressed)
        self.stream.write(data)
        if self.opts.verbose:
            self.log("-> %s" % func)
        if self.fc is not None and flow:
            self._account(len(data))

    def _account(self, size):
        self.sent_since_flush += size
        self.in_flight += size
        himark = self.fc["himark"]
        if self.sent_since_flush > self.fc["lowmark"]:
            self.in_flight += FLUSH1_ALLOWANCE
            self.sent_since_flush += FLUSH1_ALLOWANCE
            fseq = self.sent_since_flush
            self.sent_since_flush = 0
            self.flush_pending.append((str(himark).encode(), str(fseq).encode()))
            self.invoke("flush1", [("himark", str(himark)), ("fseq", str(fseq))], flow=False)
        while self.in_flight > himark:
            msg = self._read(self.opts.idle_timeout)
            if msg is None:
                raise PeerGone("client closed while the server waited for flush2")
            if msg is not True:
                self.queue.append(msg)

    def on_flush2(self, msg):
        if not self.flush_pending:
            self.warn("flush2 without a flush1")
            return
        himark, fseq = self.flush_pending.popleft()
        got = [(n, v) for n, v in msg.pairs if n != b"func"]
        self.check("flush2", got == [(b"himark", himark), (b"fseq", fseq)],
                   expected={"himark": himark.decode(), "fseq": fseq.decode()})
        try:
            self.in_flight -= int(msg.get("fseq", b"0"))
        except ValueError:
            self.warn("flush2 fseq is not a number")

    # ---- commands ------------------------------------------------------

    def send_protocol(self):
        p = self.sc["protocol"]
        pairs = []
        if p["xfiles"] is not None:
            pairs.append(("xfiles", p["xfiles"]))
        if p["server"] is not None:
            pairs.append(("server", p["server"]))
        if p["server2"] is not None:
            pairs.append(("server2", p["server2"]))
        if p["security"] is not None:
            pairs.append(("security", p["security"]))
        if p["nocase"]:
            pairs.append(("nocase", ""))
        if p["unicode"]:
            pairs.append(("unicode", ""))
        self.invoke("protocol", pairs)
        self.protocol_sent = True

    def run_command(self, msg):
        name = msg.func[len("user-"):]
        args = [a.decode("utf-8", "replace") for a in msg.positional]
        # Only login2 and discover carry arguments here, and none of them secret.
        shown = " ".join(args) if name in ("login2", "discover") else "(%d arguments)" % len(args)
        self.log("command %s %s" % (name, shown))
        if not self.protocol_sent:
            self.send_protocol()
        if self.sc["compress"] and not self.stream.send_compressed:
            self.invoke("compress1")
            self.stream.start_send_compression()
            self.state.transcript.event(self.conn, "send-compression")
        fault = self.state.take_fault(name, args)
        if fault is not None:
            self.play_fault(fault)
        handler = self.commands.get(name)
        if name in self.sc["script"]:
            handler = self.play_script
        try:
            if handler is None:
                self.error(C.UNKNOWN_COMMAND)
            handler(msg, args)
        except CommandEnd:
            pass
        except CommandAbandoned as e:
            self.warn("client started a new command without answering %s" % e)
            return
        self.invoke("release")
        self.stream.flush()

    def send_message(self, msg, severity=None, **params):
        sev = msg.severity if severity is None else severity
        self.log("-> %d/%d %s" % (msg.subsystem, msg.unique, _sev_name(sev)))
        self.invoke("client-Message", C.message_vars(msg, params, severity))

    def error(self, msg, **params):
        self.send_message(msg, **params)
        raise CommandEnd()

    def approved_message(self, msg, **params):
        severity = C.SEVERITIES[self.sc["approved_severity"]]
        self.send_message(msg, severity=severity, **params)
        raise CommandEnd()

    def same_name(self, a, b):
        """User and method names, compared as the server's nocase setting says."""
        return a.casefold() == b.casefold() if self.sc["protocol"]["nocase"] else a == b

    def lookup_user(self, msg):
        name = msg.text("user")
        user = self.state.user
        if not self.same_name(name, user.name):
            self.error(C.UNKNOWN_USER, user=name)
        return user

    def prompt(self, confirm, text=None, noecho=False, digest=None, message=None, params=None,
               extra=()):
        pairs = C.message_vars(message, params) if message is not None else [("data", text)]
        pairs.append(("confirm", confirm))
        if noecho:
            pairs.append(("noecho", ""))
        if digest is not None:
            pairs.append(("digest", digest))
        pairs.extend(extra)
        self.invoke("client-Prompt", pairs)
        reply = self.wait_reply(confirm)
        if digest is not None and reply.get("data"):
            self.check_daddr(reply, confirm)
        return reply

    def check_daddr(self, reply, what):
        """A digest answer and a challenge answer carry the address the client hashed in."""
        daddr = reply.get("daddr")
        self.check("daddr of %s" % what, daddr == self.peer_text, expected=self.peer_text.decode(),
                   got=None if daddr is None else daddr.decode("utf-8", "replace"))

    def digest_answer(self, password_hash, challenge):
        """The answer to a digest prompt: MD5(MD5(password), challenge), then with
        the address when the server level is above 28."""
        answer = hex_md5(password_hash, challenge)
        if self.level > 28:
            answer = hex_md5(answer, self.peer_text)
        return answer

    def crypto_answer(self, secret, token):
        """The answer to a login challenge from a stored ticket or password."""
        h = secret if is_hex32(secret) else hex_md5(secret)
        h = hex_md5(token, h)
        if self.level > 28:
            h = hex_md5(h, self.peer_text)
        return h

    def check_password_answer(self, user, reply, challenge):
        data = reply.get("data") or b""
        with self.state.lock:
            stored = user.password_hash
        if stored is None or not data:
            return False
        return hmac.compare_digest(data, self.digest_answer(stored, challenge))

    def check_ticket(self, user):
        token = random_hex32()
        pairs = [("token", token), ("user", user.name)]
        if self.sc["ticket_address"] is not None:
            pairs.append(("serverAddress", self.sc["ticket_address"]))
        pairs.append(("confirm", "dm-Crypto"))
        self.invoke("client-Crypto", pairs)
        reply = self.wait_reply("dm-Crypto")
        self.check_daddr(reply, "dm-Crypto")
        answers = [a for a in (reply.get("token"), reply.get("token2")) if a]
        with self.state.lock:
            candidates = list(user.tickets)
        valid = any(hmac.compare_digest(a, self.crypto_answer(t, token.encode())) for a in answers
                    for t in candidates)
        self.state.transcript.event(self.conn, "ticket-check", ok=valid)
        self.log("ticket check %s" % ("passed" if valid else "failed"))
        if not valid:
            self.error(C.SESSION_EXPIRED if answers else C.PASSWORD_UNSET)

    def cmd_discover(self, msg, args):
        if self.sc["discover"] == "unknown-command":
            self.error(C.UNKNOWN_COMMAND)

    def play_script(self, msg, args):
        """A scripted command: each step invokes a client function with the
        given variables and, when it names one, waits for the reply (which
        the transcript keeps)."""
        for step in self.sc["script"][msg.func[len("user-"):]]:
            self.invoke(step["invoke"], step["vars"])
            if step["reply"] is not None:
                self.wait_reply(step["reply"])

    def single_sign_on(self):
        """client-SSO with the scenario's variables: the reply's status decides
        ("pass" logs in, "unset" falls back to the password, else refused)."""
        pairs = list(self.sc["sso"]["vars"].items()) + [("confirm", "dm-SSO")]
        self.invoke("client-SSO", pairs)
        reply = self.wait_reply("dm-SSO")
        status = (reply.get("status") or b"").decode("utf-8", "replace")
        self.state.transcript.event(self.conn, "sso", status=status, length=len(reply.get("sso") or b""))
        self.log("single sign-on %s" % status)
        return status

    def cmd_login(self, msg, args):
        user = self.lookup_user(msg)
        status = self.single_sign_on() if self.sc["sso"] is not None else "unset"
        if status == "unset":
            challenge = random_hex32()
            reply = self.prompt("dm-Login", text="Enter password: ", noecho=True, digest=challenge)
            if not self.check_password_answer(user, reply, challenge):
                self.error(C.PASSWORD_INVALID)
        elif status != "pass":
            self.error(C.PASSWORD_INVALID)
        ticket = random_hex32()
        with self.state.lock:
            user.tickets.add(ticket.encode())
            stored = user.password_hash
        pairs = [("data", ticket), ("data2", "login"), ("user", user.name)]
        if self.sc["masked"] and status == "unset":
            # The ticket travels masked under the password's digest, which the
            # client kept from its answer.
            digest = random_hex32()
            pairs = [("data", mask_secret(ticket, digest, stored)), ("digest", digest),
                     ("data2", "login"), ("user", user.name)]
        if self.sc["ticket_address"] is not None:
            pairs.append(("serverAddress", self.sc["ticket_address"]))
        self.invoke("client-SetPassword", pairs)
        self.log("ticket issued")
        self.send_message(C.LOGGED_IN, user=user.name)

    def cmd_passwd(self, msg, args):
        user = self.lookup_user(msg)
        with self.state.lock:
            has_password = user.password_hash is not None
        if has_password:
            challenge = random_hex32()
            reply = self.prompt("dm-OldPassword", text="Enter old password: ", noecho=True, digest=challenge)
            if not self.check_password_answer(user, reply, challenge):
                self.error(C.PASSWORD_INVALID)
        if self.sc["masked"]:
            self.masked_new_password(user, has_password)
            return
        first = self.prompt("dm-NewPassword", text="Enter new password: ", noecho=True).get("data") or b""
        second = self.prompt("dm-NewPassword2", text="Re-enter new password: ", noecho=True).get("data") or b""
        if not first:
            self.error(C.NEW_PASSWORD_EMPTY)
        if first != second:
            self.error(C.PASSWORDS_DIFFER)
        # A hidden answer travels as the upper-case hex MD5 of what was typed.
        if not is_hex32(first) or first != first.upper():
            self.warn("new password answer is not an upper-case MD5 digest")
            self.error(C.PASSWORD_INVALID)
        with self.state.lock:
            user.password_hash = first
            user.must_change = False
            user.tickets.clear()
        self.send_message(C.PASSWORD_UPDATED)

    def masked_new_password(self, user, has_password):
        """The new password travels scrambled under MD5(challenge, user, digest
        of the old password); the second prompt carries data2, after which the
        client forgets the old password's digest."""
        with self.state.lock:
            old = user.password_hash if has_password else None
        answers = []
        for confirm, text, extra in (("dm-NewPassword", "Enter new password: ", ()),
                                     ("dm-NewPassword2", "Re-enter new password: ", (("data2", ""),))):
            challenge = random_hex32()
            key = hex_md5(challenge, user.name, old) if old and self.level >= 20 else hex_md5(challenge, user.name)
            reply = self.prompt(confirm, text=text, noecho=True,
                                extra=(("mangle", challenge), ("user", user.name)) + extra)
            data = reply.get("data") or b""
            try:
                answers.append(unscramble_text(data, key) if data else b"")
            except ValueError:
                self.warn("masked answer could not be unscrambled")
                self.error(C.PASSWORD_INVALID)
        first, second = answers
        if not first:
            self.error(C.NEW_PASSWORD_EMPTY)
        if first != second:
            self.error(C.PASSWORDS_DIFFER)
        with self.state.lock:
            user.password_hash = hex_md5(first)
            user.must_change = False
            user.tickets.clear()
        self.send_message(C.PASSWORD_UPDATED)

    def parse_login2(self, args):
        state, method, persist = None, None, False
        i = 0
        while i < len(args):
            a = args[i]
            if a in ("-S", "-m") and i + 1 < len(args):
                if a == "-S":
                    state = args[i + 1]
                else:
                    method = args[i + 1]
                i += 2
                continue
            if a == "-p":
                persist = True
            elif a.startswith("-") or i != len(args) - 1:
                self.error(C.LOGIN2_USAGE)
            i += 1
        if state not in ("list-methods", "init-auth", "check-auth"):
            self.error(C.LOGIN2_USAGE)
        if state == "init-auth" and method is None:
            self.error(C.LOGIN2_USAGE)
        return state, method, persist

    def find_method(self, name):
        for m in self.sc["methods"]:
            if self.same_name(m["name"], name):
                return m
        self.error(C.UNKNOWN_METHOD, method=name)

    def cmd_login2(self, msg, args):
        state, method, persist = self.parse_login2(args)
        user = self.lookup_user(msg)
        with self.state.lock:
            must_change = user.must_change
        if must_change:
            self.error(C.PASSWORD_MUST_BE_SET)
        if self.sc["user"]["require_login"]:
            self.check_ticket(user)
        if not user.second_factor:
            self.approved_message(C.NO_SECOND_FACTOR, user=user.name)
        if state == "list-methods":
            for m in self.sc["methods"]:
                self.invoke("client-FstatInfo", [("methodName", m["name"]), ("methodDesc", m["description"])])
            self.invoke("client-FstatInfo", [("persist", self.sc["persist"])])
        elif state == "init-auth":
            self.init_auth(user, self.find_method(method), persist)
        else:
            self.check_auth(user, method)

    def init_auth(self, user, m, persist):
        if self.sc["already_approved"]:
            self.approved_message(C.ALREADY_APPROVED)
        if persist and self.sc["persist"] == "disabled":
            self.warn("init-auth asked to persist although persist is disabled")
        if not persist and self.sc["persist"] == "enforced":
            self.warn("init-auth without -p although persist is enforced")
        code = None
        if m["response"] == "code":
            code = m["code"]
            if code == "random":
                code = "%06d" % secrets.randbelow(1000000)
            if m["show_code"]:
                # The out-of-band channel of the demo: a person reads it here.
                self.state.log("*** one-time code for %s (method %s): %s ***" % (user.name, m["name"], code),
                               always=True, code=True)
        with self.state.lock:
            user.attempt = Attempt(m, code, persist)
            user.approved = False
        record = []
        if m["response"] == "code" and m["challenge"]:
            record.append(("challenge", m["challenge"]))
        record.append(("successMsg", m["success_msg"]))
        record.append(("responseMethod", m["response_method"]))
        self.invoke("client-FstatInfo", record)

    def check_auth(self, user, method):
        with self.state.lock:
            approved, attempt = user.approved, user.attempt
        if approved:
            self.approved_message(C.ALREADY_APPROVED)
        if method is not None:
            if attempt is None or not self.same_name(attempt.method["name"], method):
                self.error(C.MUST_INIT_FIRST)
        elif attempt is None:
            self.error(C.SECOND_FACTOR_REQUIRED)
        if attempt.method["response"] == "poll":
            self.poll(user, attempt)
        elif method is None:
            self.error(C.SECOND_FACTOR_REQUIRED)
        else:
            self.check_code(user, attempt)

    def _approve(self, user):
        with self.state.lock:
            user.approved = True
            user.attempt = None
        self.send_message(C.APPROVED, user=user.name)

    def _end_attempt(self, user, attempt):
        with self.state.lock:
            if user.attempt is attempt:
                user.attempt = None

    def poll(self, user, attempt):
        steps = attempt.method["poll"]
        with self.state.lock:
            step = steps[min(attempt.polls, len(steps) - 1)]
            attempt.polls += 1
        kind = step["step"]
        if kind == "approved":
            self._approve(user)
        elif kind == "pending":
            self.error(C.PENDING)
        elif kind == "pending-retry":
            self.error(C.PENDING_RETRY)
        else:
            self._end_attempt(user, attempt)
            if kind == "rejected":
                self.error(C.REJECTED)
            elif kind == "trigger-rejected":
                self.error(C.TRIGGER_REJECTED)
            self.error(C.TRIGGER_FAILED, trigger=step["trigger"], result=step["result"])

    def check_code(self, user, attempt):
        m = attempt.method
        params = {"challenge": m["challenge"] or None}
        reply = self.prompt("dm-OTP", noecho=m["noecho"], message=C.OTP_PROMPT, params=params)
        answer = reply.get("data") or b""
        expected = attempt.code.encode("utf-8")
        # The client sends the MD5 of an answer to a hidden prompt, and to one
        # whose text names a password in any letter case.
        if m["noecho"] or "pass" in C.OTP_PROMPT.render(params).lower():
            expected = hex_md5(expected)
        if answer and hmac.compare_digest(answer, expected):
            self._approve(user)
        else:
            self.log("one-time code refused")
            self.error(C.TRIGGER_FAILED, trigger=m["failure"]["trigger"], result=m["failure"]["result"])

    # ---- faults --------------------------------------------------------

    def play_fault(self, kind):
        self.log("playing fault %s" % kind)
        bad = None
        info = [("level", "0"), ("data", "fault follows")]
        if kind == "bad-check-byte":
            body = encode_body(info + [("func", "client-OutputInfo")])
            head = bytearray(header(len(body)))
            head[0] ^= 0xFF
            bad = bytes(head) + body
        elif kind == "short-frame":
            body = encode_var("func", "x")[:10]
            bad = header(len(body)) + body
        elif kind == "missing-terminator":
            broken = encode_var("data", "fault follows")[:-1] + b"X"
            bad = frame(encode_var("level", "0") + broken + encode_var("func", "client-OutputInfo"))
        elif kind == "huge-length":
            bad = header(0x1FFFFFFF)
        elif kind == "huge-value-length":
            body = (encode_var("level", "0") + b"data\0" + struct.pack("<I", 0x7FFFFFFF) + b"fault follows\0"
                    + encode_var("func", "client-OutputInfo"))
            bad = frame(body)
        elif kind == "no-func":
            bad = frame(encode_body(info))
        if bad is not None:
            self.stream.write(bad)
        self.stream.flush()
        self.state.transcript.event(self.conn, "fault", type=kind, bytes=(bad or b"").hex())
        if kind == "reset":
            self.transport.reset()
            raise FaultPlayed(kind)
        if kind == "silent":
            self._drain(self.opts.silent_timeout)
        else:
            # A clean end of our side lets the client read what was sent, then
            # the client's own end of stream finishes the connection.
            self.transport.shutdown_write()
            self._drain(self.opts.drain_timeout)
        raise FaultPlayed(kind)

    def _drain(self, timeout):
        """Swallows the client's bytes until it closes or the time is up."""
        received = 0
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                data = self.transport.recv(65536, left)
                if not data:
                    break
                received += len(data)
        except (Timeout, PeerGone):
            pass
        self.state.transcript.event(self.conn, "drained", bytes=received)


def _sev_name(sev):
    return {C.INFO: "info", C.WARNING: "warning", C.FAILED: "failed", C.FATAL: "fatal"}.get(sev, str(sev))
