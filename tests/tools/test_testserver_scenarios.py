#!/usr/bin/env python3
"""Each remaining scenario of the test server plays what its README line says."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the shared client lives in the source tree
from test_testserver import Server, ServerCase, msg_id  # noqa: E402

INFO, FAILED = 1, 3


class ScenarioTest(ServerCase):
    scenario = None  # one server per case below

    def setUp(self):
        pass

    def tearDown(self):
        pass

    def run_case(self, scenario, steps, user="alice"):
        """steps: (login2 arguments, answer for a prompt or None); returns each step's calls.
        scenario: a scenario name, or the content of a scenario file."""
        if isinstance(scenario, dict):
            folder = tempfile.mkdtemp(prefix="orvel-ts-sc-")
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            path = os.path.join(folder, "scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            scenario = path
        self.server = Server(scenario)
        self.c = self.server.client()
        try:
            self.c.protocol()
            ticket = self.ticket_as(user)
            out = []
            for args, answer in steps:
                self.c.command("login2", *args, user=user)
                if answer is None:
                    out.append(self.login2_rest(ticket))
                else:
                    before, prompt = self.until_prompt(ticket)
                    self.c.answer_prompt(prompt, answer)
                    out.append(before + [prompt] + self.c.until_release())
            return out
        finally:
            self.c.close()
            self.assertEqual(self.server.stop(), 0)
            warnings = [l for l in self.server.transcript_lines() if l.get("event") == "warning"]
            self.server.remove()
            self.assertEqual(warnings, [])

    def ticket_as(self, user):
        self.c.command("login", user=user)
        self.protocol_call, prompt = self.until_prompt()
        self.c.answer_prompt(prompt, "alice-pass-1")
        return [x["data"] for x in self.c.until_release() if x.func == "client-SetPassword"][0]

    def login2_rest(self, ticket):
        calls = []
        while True:
            call = self.c.recv()
            if call.func == "client-Crypto":
                self.c.answer_crypto(call, ticket)
                continue
            calls.append(call)
            if call.func == "release":
                return calls

    def test_scenarios(self):
        check = ("-S", "check-auth")
        # A challenge that names a password makes the client send the code's MD5.
        pass_challenge = {"user": {"name": "alice", "password": "alice-pass-1"}, "persist": "disabled",
                          "methods": [{"name": "otp", "response": "code", "code": "4711", "challenge": "Passcode 3"}]}
        cases = [
            ("already-approved", [(check, None)], [[((7, 893), INFO)]]),
            ("already-approved-error", [(check, None)], [[((7, 893), FAILED)]]),
            ("no-second-factor", [(check, None), (("-S", "list-methods"), None)],
             [[((7, 894), INFO)], [((7, 894), INFO)]]),
            ("poll-reject", [(("-S", "init-auth", "-m", "push"), None), (check, None), (check, None), (check, None)],
             [[], [((7, 912), FAILED)], [((7, 911), FAILED)], [((7, 891), FAILED)]]),
            ("poll-trigger-fail", [(("-S", "init-auth", "-m", "push"), None), (check, None), (check, None)],
             [[], [((7, 912), FAILED)], [((7, 47), FAILED)]]),
            ("code", [(("-S", "init-auth", "-m", "otp"), None), (check, None),
                      (("-S", "check-auth", "-m", "otp"), "246810")],
             [[], [((7, 891), FAILED)], [((7, 896), INFO)]]),
            ("code-hidden", [(("-S", "init-auth", "-m", "otp"), None), (("-S", "check-auth", "-m", "otp"), "246810")],
             [[], [((7, 896), INFO)]]),
            (pass_challenge, [(("-S", "init-auth", "-m", "otp"), None), (("-S", "check-auth", "-m", "otp"), "4711")],
             [[], [((7, 896), INFO)]]),
            ("persist-enforced", [(("-S", "list-methods"), None)], [[]]),
            ("methods-many", [(("-S", "list-methods"), None)], [[]]),
        ]
        for scenario, steps, expected in cases:
            with self.subTest(scenario if isinstance(scenario, str) else scenario["methods"][0]["challenge"]):
                out = self.run_case(scenario, steps)
                self.assertEqual([self.messages(calls) for calls in out], expected)
                if scenario == "poll-trigger-fail":
                    self.assertEqual(out[2][-2]["result"], b"Push request denied by policy.")
                if scenario == "code-hidden":
                    prompt = [x for x in out[1] if x.func == "client-Prompt"][0]
                    self.assertEqual(prompt["noecho"], b"")
                    self.assertIsNone(prompt.get("challenge"))
                if scenario == "persist-enforced":
                    self.assertEqual(out[0][-2].pairs[0], (b"persist", b"enforced"))
                if scenario == "methods-many":
                    names = [x["methodName"] for x in out[0] if x.get("methodName")]
                    self.assertEqual(names, [b"push", b"otp", b"sms", b"call", b"mail", b"key"])

    def test_protocol_values_and_any_case(self):
        out = self.run_case("protocol-values", [(("-S", "init-auth", "-m", "PUSH"), None),
                                                (("-S", "check-auth"), None)], user="ALICE")
        self.assertEqual([self.messages(calls) for calls in out], [[], [((7, 896), INFO)]])
        self.assertEqual([x.pairs for x in self.protocol_call],
                         [[(b"server2", b"46"), (b"security", b"3"), (b"nocase", b""), (b"unicode", b""),
                           (b"func", b"protocol")]])

    def test_discover_unknown(self):
        self.server = Server("discover-unknown")
        self.c = self.server.client()
        try:
            self.c.protocol()
            self.c.command("discover")
            calls = self.c.until_release()
            self.assertEqual(calls[0].pairs, [(b"server2", b"46"), (b"security", b"0"), (b"func", b"protocol")])
            self.assertEqual([msg_id(x.pairs) for x in calls if x.func == "client-Message"], [(7, 26)])
        finally:
            self.c.close()
            self.assertEqual(self.server.stop(), 0)
            self.server.remove()


if __name__ == "__main__":
    unittest.main(verbosity=2)
