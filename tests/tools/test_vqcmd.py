#!/usr/bin/env python3
"""vqcmd, the client library and its console callbacks against the test
server over loopback: logins, password changes, one-time codes, masked
exchanges, the single-sign-on command, the answers of every prompt rule
(checked in the server's transcript), end of input at prompts, and a real
terminal (a pty) for prompts without echo, also after an interrupt."""

import fcntl
import hashlib
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serverproc import BINARY_DIR, SCENARIOS, SERVER, ServerProcess  # noqa: E402

VQCMD = os.path.join(BINARY_DIR, "bin", "vqcmd")
DEADLINE = 20.0
PASSWORD = "alice-pass-1"


def md5(*parts):
    m = hashlib.md5()
    for p in parts:
        m.update(p.encode("utf-8") if isinstance(p, str) else p)
    return m.hexdigest().upper()


class Server(ServerProcess):
    """The test server on a free port, for any number of connections."""

    def __init__(self, folder, scenario):
        # A folder of its own: port file and transcript never come from an
        # earlier server of the same test.
        folder = tempfile.mkdtemp(dir=folder, prefix="server-")
        if isinstance(scenario, dict):
            path = os.path.join(folder, "scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            scenario = path
        self.transcript = os.path.join(folder, "transcript.jsonl")
        super().__init__(folder, ["--scenario", scenario, "--transcript", self.transcript,
                                  "--idle-timeout", "20", "--drain-timeout", "5"], DEADLINE)
        self.address = "127.0.0.1:%d" % self.port

    def entries(self):
        with open(self.transcript, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def received(self, func):
        """The variables (as a dict) of every frame named func the server got."""
        return [dict((n, v) for n, v in e["vars"]) for e in self.entries()
                if e.get("dir") == "recv" and e.get("func") == func]

    def events(self, name):
        return [e for e in self.entries() if e.get("event") == name]


class VqcmdCase(unittest.TestCase):
    """A private home, ticket file and registry files for each test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.tickets = os.path.join(self.dir, "tickets.txt")
        self.env = {k: v for k, v in os.environ.items() if not k.upper().startswith("VQ")}
        self.env.update({
            "HOME": self.dir,
            "VQTICKETS": self.tickets,
            "VQTRUST": os.path.join(self.dir, "trust.txt"),
            "ORVEL_USER_REGISTRY": os.path.join(self.dir, "user.reg"),
            "ORVEL_MACHINE_REGISTRY": os.path.join(self.dir, "machine.reg"),
        })
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.tmp.cleanup()

    def start(self, scenario):
        if isinstance(scenario, str) and not scenario.endswith(".json"):
            scenario = os.path.join(SCENARIOS, scenario + ".json")
        self.server = Server(self.dir, scenario)
        return self.server

    def vqcmd(self, *args, stdin="", user="alice", env=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        cmd = [VQCMD, "-p", self.server.address, "-u", user] + list(args)
        if isinstance(stdin, str):
            stdin = stdin.encode()
        kwargs = {"stdin": subprocess.DEVNULL} if stdin is None else {"input": stdin}
        r = subprocess.run(cmd, capture_output=True, timeout=DEADLINE, env=full_env, **kwargs)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def ticket_lines(self):
        if not os.path.exists(self.tickets):
            return []
        with open(self.tickets) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def login(self):
        status, out, err = self.vqcmd("login", stdin=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        return out


class ScenarioTest(VqcmdCase):
    def test_login_stores_a_ticket_that_answers_later_challenges(self):
        self.start("login")
        out = self.login()
        self.assertIn("Enter password: ", out)
        self.assertIn("User alice logged in.", out)
        self.assertNotIn(PASSWORD, out)
        lines = self.ticket_lines()
        self.assertEqual(len(lines), 1)
        address, rest = lines[0].split("=", 1)
        self.assertEqual(address, self.server.address)
        self.assertEqual(rest.split(":")[0], "alice")
        self.assertEqual(os.stat(self.tickets).st_mode & 0o077, 0)
        # The next command's challenge is answered from the ticket.
        status, out, err = self.vqcmd("login2", "-S", "list-methods")
        self.assertEqual(status, 0, out + err)
        self.assertIn("methodName=push\n", out)
        self.assertEqual(self.server.events("ticket-check")[-1]["ok"], True)
        crypto = self.server.received("dm-Crypto")[-1]
        self.assertEqual(crypto["daddr"], self.server.address)
        self.assertNotIn("token2", crypto)

    def test_wrong_password_and_no_answer_fail(self):
        self.start("login")
        cases = [("wrong\n", "Password invalid."), (None, "EOF reading terminal."), ("", "EOF reading terminal.")]
        for stdin, message in cases:
            with self.subTest(stdin=stdin):
                status, out, err = self.vqcmd("login", stdin=stdin)
                self.assertEqual(status, 1, out + err)
                self.assertIn(message, out + err)
        self.assertEqual(self.ticket_lines(), [])

    def test_password_change_then_login_with_the_new_one(self):
        self.start("password-change")
        status, out, err = self.vqcmd("passwd", stdin="%s\nnew-pass-2\nnew-pass-2\n" % PASSWORD)
        self.assertEqual(status, 0, out + err)
        self.assertIn("Password updated.", out)
        answers = self.server.received("dm-NewPassword")
        self.assertEqual(answers[-1]["data"], md5("new-pass-2"))
        status, out, err = self.vqcmd("login", stdin="new-pass-2\n")
        self.assertEqual(status, 0, out + err)
        status, out, err = self.vqcmd("passwd", stdin="new-pass-2\na\nb\n")
        self.assertEqual(status, 1)

    def test_masked_ticket_and_masked_new_password(self):
        self.start("masked")
        self.login()
        masked = [v for v in self.server.entries() if v.get("dir") == "send" and v.get("func") == "client-SetPassword"]
        sent = dict((n, v) for n, v in masked[-1]["vars"])
        self.assertIn("digest", sent)
        # The stored ticket is the unmasked one: it passes the server's check.
        with open(self.tickets) as f:
            self.assertNotIn(sent["data"], f.read())
        status, out, err = self.vqcmd("login2", "-S", "list-methods")
        self.assertEqual(status, 0, out + err)
        self.assertTrue(self.server.events("ticket-check")[-1]["ok"])
        # A new password scrambled under the old password's digest.
        status, out, err = self.vqcmd("passwd", stdin="%s\nmasked-new-3\nmasked-new-3\n" % PASSWORD)
        self.assertEqual(status, 0, out + err)
        self.assertIn("Password updated.", out)
        data = self.server.received("dm-NewPassword")[-1]["data"]
        self.assertEqual(len(data), 32)
        self.assertNotEqual(data, md5("masked-new-3"))
        status, out, err = self.vqcmd("login", stdin="masked-new-3\n")
        self.assertEqual(status, 0, out + err)

    def test_one_time_codes_as_typed_and_hidden(self):
        for scenario, expected in (("code", "246810"), ("code-hidden", md5("246810"))):
            with self.subTest(scenario=scenario):
                self.start(scenario)
                self.login()
                status, out, err = self.vqcmd("login2", "-S", "init-auth", "-m", "otp")
                self.assertEqual(status, 0, out + err)
                status, out, err = self.vqcmd("login2", "-S", "check-auth", "-m", "otp", stdin="111111\n")
                self.assertEqual(status, 1)
                self.assertIn("Invalid one-time code.", out + err)
                status, out, err = self.vqcmd("login2", "-S", "check-auth", "-m", "otp", stdin="246810\n")
                self.assertEqual(status, 0, out + err)
                self.assertEqual(self.server.received("dm-OTP")[-1]["data"], expected)
                if scenario == "code":
                    self.assertIn("Enter OTP (K7): ", out)
                self.server.stop()
                self.server = None
                os.remove(self.tickets)

    def test_old_server_leaves_the_address_out_of_digests(self):
        self.start("old-server")
        self.login()
        status, out, err = self.vqcmd("login2", "-S", "list-methods")
        self.assertEqual(status, 0, out + err)


class SingleSignOnTest(VqcmdCase):
    HOSTILE = "a b; rm -rf x | cat $(touch pwned) `touch pwned2` \"q\" 'z'\nline2 %VQPORT%"

    def scenario(self, **vars):
        with open(os.path.join(SCENARIOS, "sso.json")) as f:
            sc = json.load(f)
        sc["sso"]["vars"] = vars
        return sc

    def argv_script(self):
        path = os.path.join(self.dir, "argv.py")
        with open(path, "w") as f:
            f.write("import json, sys\nprint(json.dumps(sys.argv[1:]))\n")
        return path

    def test_server_values_stay_single_arguments(self):
        self.start(self.scenario(realm=self.HOSTILE, user="alice"))
        command = "%s %s --realm=%%realm%% %%user%% %%VQPORT%%" % (sys.executable, self.argv_script())
        status, out, err = self.vqcmd("login", stdin=None, env={"VQLOGINSSO": command})
        self.assertEqual(status, 0, out + err)
        reply = self.server.received("dm-SSO")[-1]
        self.assertEqual(reply["status"], "pass")
        self.assertEqual(json.loads(reply["sso"]), ["--realm=" + self.HOSTILE, "alice", self.server.address])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))
        self.assertFalse(os.path.exists("pwned") or os.path.exists("pwned2"))
        self.assertEqual(len(self.ticket_lines()), 1)

    def test_output_is_capped_and_failures_are_reported(self):
        big = os.path.join(self.dir, "big.py")
        with open(big, "w") as f:
            f.write("import sys\nsys.stdout.write('x' * 200000)\n")
        fail = os.path.join(self.dir, "fail.py")
        with open(fail, "w") as f:
            f.write("import sys\nprint('sso says no')\nsys.exit(3)\n")
        self.start(self.scenario(realm="corp"))
        cases = [
            (sys.executable + " " + big, 0, "pass", 131072),
            (sys.executable + " " + fail, 1, "fail", len("sso says no")),
            ("/nonexistent/sso-helper", 1, "fail", None),
        ]
        for command, exit_status, sso_status, length in cases:
            with self.subTest(command=command):
                status, out, err = self.vqcmd("login", stdin=None, env={"VQLOGINSSO": command})
                self.assertEqual(status, exit_status, out + err)
                reply = self.server.received("dm-SSO")[-1]
                self.assertEqual(reply["status"], sso_status)
                if length is not None:
                    self.assertEqual(len(reply["sso"]), length)

    def test_unset_falls_back_to_the_password(self):
        self.start(self.scenario(realm="corp"))
        self.login()
        reply = self.server.received("dm-SSO")[-1]
        self.assertEqual((reply["status"], reply["sso"]), ("unset", ""))


class PromptRuleTest(VqcmdCase):
    """Scripted server calls, one rule at a time; the answers are read from
    the server's transcript."""

    def run_script(self, steps, stdin="", env=None, scenario_extra=None, user="alice", args=()):
        sc = {"user": {"name": "alice", "password": PASSWORD}, "script": {"probe": steps}}
        sc.update(scenario_extra or {})
        self.start(sc)
        return self.vqcmd(*args, "probe", stdin=stdin, env=env, user=user)

    @staticmethod
    def prompt(confirm, *extra, data="Answer: "):
        pairs = ([["data", data]] if data is not None else []) + [["confirm", confirm]] + [list(p) for p in extra]
        return {"invoke": "client-Prompt", "vars": pairs, "reply": confirm}

    def test_answers_by_rule(self):
        cases = [
            ("as typed", self.prompt("r"), "hello", lambda a, s: a),
            ("hidden", self.prompt("r", ("noecho", "")), "hello", lambda a, s: md5(a)),
            ("names a password", self.prompt("r", data="Your PaSsWoRd please: "), "hello", lambda a, s: md5(a)),
            ("empty stays empty", self.prompt("r", ("noecho", "")), "", lambda a, s: ""),
            ("digest, empty value", self.prompt("r", ("digest", "")), "hello",
             lambda a, s: md5(md5(a), s.address)),
            ("digest with value", self.prompt("r", ("digest", "C0FFEE")), "hello",
             lambda a, s: md5(md5(md5(a), "C0FFEE"), s.address)),
            ("digest, truncated", self.prompt("r", ("digest", "X"), ("truncate", "")), "0123456789abcdefEXTRA",
             lambda a, s: md5(md5(md5(a[:16]), "X"), s.address)),
        ]
        for name, step, answer, expected in cases:
            with self.subTest(name):
                status, out, err = self.run_script([step], stdin=answer + "\n")
                self.assertEqual(status, 0, out + err)
                reply = self.server.received("r")[-1]
                self.assertEqual(reply["data"], expected(answer, self.server))
                if any(p[0] == "digest" for p in step["vars"]):
                    self.assertEqual(reply["daddr"], self.server.address)
                self.server.stop()
                self.server = None

    def test_answers_reach_a_unicode_server_in_utf8(self):
        # The console speaks ISO 8859-1; the server gets UTF-8, and a digest
        # is taken over the UTF-8 bytes.
        steps = [self.prompt("plain"), self.prompt("hashed", ("digest", ""))]
        status, out, err = self.run_script(steps, stdin=b"caf\xe9\nna\xefve\n",
                                           scenario_extra={"protocol": {"unicode": True}},
                                           args=("-C", "iso8859-1"))
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.server.received("plain")[-1]["data"], "caf\u00e9")
        self.assertEqual(self.server.received("hashed")[-1]["data"],
                         md5(md5("na\u00efve".encode("utf-8")), self.server.address))

    def test_digest_over_a_command_pipe_uses_its_address_text(self):
        # An rsh: connection's peer is "unknown"; the digest is hashed with it.
        sc = {"user": {"name": "alice"}, "script": {"probe": [self.prompt("r", ("digest", "D"))]}}
        path = os.path.join(self.dir, "pipe.json")
        with open(path, "w") as f:
            json.dump(sc, f)
        transcript = os.path.join(self.dir, "pipe.jsonl")
        address = "rsh:%s %s --stdio --scenario %s --transcript %s" % (sys.executable, SERVER, path, transcript)
        r = subprocess.run([VQCMD, "-p", address, "-u", "alice", "probe"], input=b"hello\n",
                           capture_output=True, timeout=DEADLINE, env=self.env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(transcript) as f:
            replies = [dict(e["vars"]) for e in map(json.loads, f) if e.get("dir") == "recv" and e["func"] == "r"]
        self.assertEqual(replies[-1]["daddr"], "unknown")
        self.assertEqual(replies[-1]["data"], md5(md5(md5("hello"), "D"), "unknown"))

    def test_noprompt_reuses_the_previous_answer(self):
        steps = [self.prompt("first"), self.prompt("again", ("noprompt", ""))]
        status, out, err = self.run_script(steps, stdin="once\n")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out.count("Answer: "), 1)
        self.assertEqual(self.server.received("again")[-1]["data"], "once")

    def test_many_prompts_with_nobody_there_end_at_once(self):
        steps = [self.prompt("p%d" % i, ("noecho", "")) for i in range(50)]
        for stdin in (None, ""):
            with self.subTest(stdin=stdin):
                start = time.monotonic()
                status, out, err = self.run_script(steps, stdin=stdin)
                self.assertEqual(status, 1)
                self.assertIn("EOF reading terminal.", err)
                self.assertLess(time.monotonic() - start, DEADLINE)
                self.assertEqual(self.server.received("p0"), [])
                self.server.stop()
                self.server = None

    def crypto(self, *extra):
        return {"invoke": "client-Crypto", "vars": [["token", "T0KEN"], ["confirm", "c"]] + [list(p) for p in extra],
                "reply": "c"}

    def write_tickets(self, *lines):
        with open(self.tickets, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        os.chmod(self.tickets, 0o600)

    def test_challenges_from_tickets_and_passwords(self):
        ticket = "0123456789ABCDEF0123456789ABCDEF"
        cases = [
            # (name, ticket file has one, VQPASSWD, expected token, expected token2)
            ("ticket hashed once", True, None, lambda s: md5(md5("T0KEN", ticket), s.address), None),
            ("plain password", False, "pw", lambda s: md5(md5("T0KEN", md5("pw")), s.address), None),
            ("ticket and a second password", True, "pw", lambda s: md5(md5("T0KEN", ticket), s.address),
             lambda s: md5(md5("T0KEN", md5("pw")), s.address)),
            ("second password equal to the first", True, ticket, lambda s: md5(md5("T0KEN", ticket), s.address),
             None),
            ("nothing known", False, None, lambda s: "", None),
        ]
        for name, has_ticket, vqpasswd, token, token2 in cases:
            with self.subTest(name):
                sc = {"user": {"name": "alice", "password": PASSWORD}, "script": {"probe": [self.crypto()]}}
                self.start(sc)
                if has_ticket:
                    self.write_tickets("%s=alice:%s" % (self.server.address, ticket))
                env = {"VQPASSWD": vqpasswd} if vqpasswd else {}
                status, out, err = self.vqcmd("probe", env=env)
                self.assertEqual(status, 0, out + err)
                reply = self.server.received("c")[-1]
                self.assertEqual(reply["token"], token(self.server))
                self.assertEqual(reply.get("token2"), token2(self.server) if token2 else None)
                self.assertEqual(reply["daddr"], self.server.address)
                self.assertNotIn("confirm", reply)
                self.server.stop()
                self.server = None
                if os.path.exists(self.tickets):
                    os.remove(self.tickets)

    def test_registry_password_only_for_servers_of_low_security(self):
        cases = [
            # (security, VQPASSWD from the registry file or the environment, answered with it)
            ("0", "registry", True),
            ("3", "registry", False),
            ("3", "environment", True),
        ]
        for security, source, used in cases:
            with self.subTest(security=security, source=source):
                sc = {"user": {"name": "alice"}, "protocol": {"security": security},
                      "script": {"probe": [self.crypto()]}}
                self.start(sc)
                env = {}
                if source == "registry":
                    with open(self.env["ORVEL_USER_REGISTRY"], "w") as f:
                        f.write("VQPASSWD=regpw\n")
                    os.chmod(self.env["ORVEL_USER_REGISTRY"], 0o600)
                else:
                    env["VQPASSWD"] = "regpw"
                status, out, err = self.vqcmd("probe", env=env)
                self.assertEqual(status, 0, out + err)
                expected = md5(md5("T0KEN", md5("regpw")), self.server.address) if used else ""
                self.assertEqual(self.server.received("c")[-1]["token"], expected)
                self.server.stop()
                self.server = None
                if os.path.exists(self.env["ORVEL_USER_REGISTRY"]):
                    os.remove(self.env["ORVEL_USER_REGISTRY"])

    def test_set_password_without_ticket_kind_keeps_it_as_the_password_setting(self):
        steps = [self.set_password(("data", "handed-out")), self.crypto()]
        self.start({"user": {"name": "alice"}, "script": {"probe": steps}})
        status, out, err = self.vqcmd("probe")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.server.received("c")[-1]["token"],
                         md5(md5("T0KEN", md5("handed-out")), self.server.address))
        registry = self.env["ORVEL_USER_REGISTRY"]
        self.assertEqual(os.stat(registry).st_mode & 0o077, 0)
        with open(registry) as f:
            self.assertIn("VQPASSWD=", f.read())
        self.assertEqual(self.ticket_lines(), [])

    def test_challenge_uses_the_ticket_of_its_server_address(self):
        ticket = "FEDCBA9876543210FEDCBA9876543210"
        sc = {"user": {"name": "alice"}, "script": {"probe": [self.crypto(("serverAddress", "other:1666"))]}}
        self.start(sc)
        self.write_tickets("other:1666=alice:%s" % ticket)
        status, out, err = self.vqcmd("probe")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.server.received("c")[-1]["token"], md5(md5("T0KEN", ticket), self.server.address))

    def set_password(self, *pairs):
        return {"invoke": "client-SetPassword", "vars": [list(p) for p in pairs], "reply": None}

    def test_set_password_forms(self):
        new = "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD"
        old = "11112222333344441111222233334444"
        cases = [
            # (name, call, stdout has, ticket lines afterwards (ADDR stands for the server),
            #  the following challenge is answered)
            ("login", [("data", new), ("data2", "login"), ("user", "alice")], None,
             ["other:1666=alice:" + old, "ADDR=alice:" + new], True),
            ("login for another user", [("data", new), ("data2", "login"), ("user", "bob")], None,
             ["other:1666=alice:" + old, "ADDR=bob:" + new], False),
            ("login for another user, changed", [("data", new), ("data2", "login"), ("user", "bob"),
                                                 ("userChanged", "")], None,
             ["other:1666=alice:" + old, "ADDR=bob:" + new], True),
            ("login under its address", [("data", new), ("data2", "login"), ("user", "alice"),
                                         ("serverAddress", "other:1666")], None,
             ["other:1666=alice:" + new], True),
            ("output only", [("data", new), ("output", "")], new + "\n", ["other:1666=alice:" + old], False),
            ("logout without an address", [("data", ""), ("data2", "logout"), ("user", "alice")], None,
             ["other:1666=alice:" + old], False),
            ("logout with an address", [("data", ""), ("data2", "logout"), ("user", "alice"),
                                        ("serverAddress", "other:1666")], None, [], False),
        ]
        for name, call, shown, after, answered in cases:
            with self.subTest(name):
                steps = [self.set_password(*call), self.crypto()]
                self.start({"user": {"name": "alice"}, "script": {"probe": steps}})
                address = self.server.address
                self.write_tickets("other:1666=alice:" + old,
                                   *(["%s=alice:%s" % (address, old)] if "logout" in name else []))
                status, out, err = self.vqcmd("probe")
                self.assertEqual(status, 0, out + err)
                if shown:
                    self.assertIn(shown, out)
                else:
                    self.assertNotIn(new, out + err)
                expected = sorted(line.replace("ADDR", address) for line in after)
                self.assertEqual(sorted(self.ticket_lines()), expected)
                token = self.server.received("c")[-1]["token"]
                self.assertEqual(token == md5(md5("T0KEN", new), address), answered, token)
                self.server.stop()
                self.server = None

    def test_a_call_missing_what_it_needs_ends_the_command(self):
        cases = [
            ("prompt without confirm", {"invoke": "client-Prompt", "vars": [["data", "Q: "]], "reply": None}),
            ("challenge without token", {"invoke": "client-Crypto", "vars": [["confirm", "c"]], "reply": None}),
            ("set password without data", self.set_password(("data2", "login"))),
        ]
        for name, step in cases:
            with self.subTest(name):
                status, out, err = self.run_script([step, self.prompt("later")], stdin="x\n")
                self.assertEqual(status, 1, out + err)
                self.assertIn("Required parameter", err)
                self.server.stop()
                self.server = None


class UsageTest(unittest.TestCase):
    def test_help_and_bad_command_lines(self):
        r = subprocess.run([VQCMD, "-h"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"usage: vqcmd [-p ADDRESS] [-u USER] [-C CHARSET] [-t SECONDS] [-v NAME=LEVEL]... "
                      b"COMMAND", r.stdout)
        # The commands of the second-factor login, and that any other works.
        text = r.stdout.decode()
        for command in ("login2 -S list-methods", "login2 -S init-auth -m METHOD", "login2 -S check-auth",
                        "login2 -S check-auth -m METHOD", "\n  login ", "\n  passwd ", "\n  trust ",
                        "any other server command works"):
            self.assertIn(command, text)
        for args in ([], ["-x", "info"], ["-p"], ["-v", "rpc", "info"], ["-t", "soon", "info"], ["-t", "-1", "info"],
                     ["-t", "1.5", "info"], ["-t"]):
            with self.subTest(args=args):
                r = subprocess.run([VQCMD] + args, capture_output=True, timeout=DEADLINE)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"usage: vqcmd", r.stderr)

    def test_version_is_the_one_the_other_programs_print(self):
        for option in ("-V", "--version"):
            r = subprocess.run([VQCMD, option], capture_output=True, timeout=DEADLINE)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"vqcmd 2018.2.1652405\n", b""))
        cli = os.path.join(BINARY_DIR, "bin", "orvelmfa-cli")
        if os.path.exists(cli):
            r = subprocess.run([cli, "--version"], capture_output=True, timeout=DEADLINE)
            self.assertEqual(r.stdout.split()[-1], b"2018.2.1652405")

    def test_unknown_character_set(self):
        r = subprocess.run([VQCMD, "-C", "nosuch", "-p", "127.0.0.1:1", "info"], capture_output=True,
                           timeout=DEADLINE, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Unknown VQCHARSET nosuch.", r.stderr)

    def test_unreachable_server(self):
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        r = subprocess.run([VQCMD, "-p", "127.0.0.1:%d" % port, "info"], capture_output=True,
                           timeout=DEADLINE, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Connect to server failed", r.stderr)


class LimitTest(VqcmdCase):
    """-t: how long the connection may take to open and the server to answer."""

    REASON = "vqcmd: no answer from the server within 1 second; giving up (-t SECONDS sets the limit).\n"

    def run_limited(self, address, *args):
        cmd = [VQCMD, "-t", "1", "-p", address] + list(args) + ["info"]
        r = subprocess.run(cmd, capture_output=True, timeout=DEADLINE, stdin=subprocess.DEVNULL, env=self.env)
        return r.returncode, r.stderr.decode()

    def test_a_server_that_never_answers_is_given_up_with_the_reason(self):
        import socket
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        # Its queue full, this one drops further connection requests, as a
        # server behind a firewall that drops packets seems to.
        full = socket.socket()
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        queued = socket.create_connection(full.getsockname())
        try:
            address = "127.0.0.1:%d" % silent.getsockname()[1]
            for args in ((), ("-C", "none")):  # with and without the character-set discovery
                with self.subTest(args=args):
                    status, err = self.run_limited(address, *args)
                    self.assertEqual(status, 1, err)
                    self.assertTrue(err.endswith(self.REASON), err)
            status, err = self.run_limited("127.0.0.1:%d" % full.getsockname()[1])
            self.assertEqual(status, 1, err)
            self.assertIn("TCP connect interrupted by client.\n", err)
            self.assertTrue(err.endswith(self.REASON), err)
        finally:
            for s in (queued, full, silent):
                s.close()

    def test_no_limit_once_the_server_has_answered(self):
        # The answer to the prompt comes later than the limit: the server
        # answered first, so the command is not given up.
        step = {"invoke": "client-Prompt", "vars": [["data", "Answer: "], ["confirm", "r"]], "reply": "r"}
        self.start({"user": {"name": "alice", "password": PASSWORD}, "script": {"probe": [step]}})
        proc = subprocess.Popen([VQCMD, "-t", "1", "-p", self.server.address, "-u", "alice", "probe"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env)
        try:
            shown = b""
            deadline = time.monotonic() + DEADLINE
            while b"Answer: " not in shown and time.monotonic() < deadline:
                ready, _, _ = select.select([proc.stdout], [], [], deadline - time.monotonic())
                chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
                if not chunk:
                    break
                shown += chunk
            self.assertIn(b"Answer: ", shown)
            time.sleep(1.5)  # the user takes longer than the limit
            out, err = proc.communicate(b"late\n", timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, shown + out + err)
        self.assertEqual(self.server.received("r")[-1]["data"], "late")


class TerminalTest(VqcmdCase):
    """vqcmd on a pseudo-terminal, as a person at a terminal uses it."""

    def setUp(self):
        super().setUp()
        self.start("login")
        self.master, self.slave = pty.openpty()
        self.output = b""
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(DEADLINE)
        os.close(self.master)
        os.close(self.slave)
        super().tearDown()

    def spawn(self, *args):
        # The pty becomes the program's controlling terminal, so a typed
        # Ctrl+C interrupts it as it would a person's.
        self.proc = subprocess.Popen([VQCMD, "-p", self.server.address, "-u", "alice"] + list(args),
                                     stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     env=self.env, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def read_until(self, text):
        deadline = time.monotonic() + DEADLINE
        while text.encode() not in self.output:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r in %r" % (text, self.output))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.output += os.read(self.master, 4096)
                except OSError:
                    break

    def echoing(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def finish(self):
        status = self.proc.wait(DEADLINE)
        while True:
            ready, _, _ = select.select([self.master], [], [], 0)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return status

    def test_password_is_not_echoed_and_echo_comes_back(self):
        self.assertTrue(self.echoing())
        self.spawn("login")
        self.read_until("Enter password: ")
        # Echo is off before the prompt shows.
        self.assertFalse(self.echoing())
        os.write(self.master, (PASSWORD + "\n").encode())
        status = self.finish()
        self.assertEqual(status, 0, self.output)
        self.assertNotIn(PASSWORD.encode(), self.output)
        # The line feed the hidden answer did not echo is printed.
        self.assertIn(b"Enter password: \r\n", self.output)
        self.assertIn(b"User alice logged in.", self.output)
        self.assertTrue(self.echoing())

    def test_interrupt_at_the_prompt_puts_echo_back(self):
        self.spawn("login")
        self.read_until("Enter password: ")
        self.assertFalse(self.echoing())
        os.write(self.master, b"half-typed\x03")
        status = self.finish()
        self.assertEqual(status, 255)
        self.assertTrue(self.echoing())
        self.assertNotIn(b"half-typed", self.output)


if __name__ == "__main__":
    unittest.main()
