#!/usr/bin/env python3
"""orvelmfa-cli and a server key seen for the first time, over TLS against
the test server: the fingerprint message and the yes/no question in a
pseudo-terminal, and the refusal to go on from a script."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CliTestCase, POLL, no_login  # noqa: E402


class Trust(CliTestCase):
    def test_trust_on_first_use(self):
        for answer, status in (("n", 1), ("yes", 0)):
            with self.subTest(answer):
                s = self.server(no_login("tls", persist="disabled"), tls=True)
                t = self.cli(s, "--poll-interval", POLL)
                t.expect(b'Approve trust for "alice" on server "%s"' % s.address.encode())
                t.expect(b"The authenticity of '")
                shown = t.expect(re.compile(rb"([0-9A-F]{2}:){19}[0-9A-F]{2}"))
                self.assertTrue(shown.endswith(s.fingerprint().encode()), shown)
                t.expect(b"Trust this server's key? [y/N] ")
                t.type(answer + "\r")
                if status:
                    t.expect(b"Connection not trusted. Exiting...")
                else:
                    t.expect(b"Second factor authentication approved")
                self.assertEqual(t.wait(), status)
                if status == 0:
                    # Trusted from now on: the next run does not ask (and
                    # the server remembers the approval).
                    again = self.cli(s, "--poll-interval", POLL)
                    again.expect(b"Second factor authentication already approved.")
                    self.assertEqual(again.wait(), 0)
                    self.assertNotIn(b"Approve trust", again.output)

    def test_refused_trust_file_says_why_before_asking(self):
        trust = self.env["VQTRUST"]
        with open(trust, "w"):
            pass
        os.chmod(trust, 0o666)
        s = self.server(no_login("tls", persist="disabled"), tls=True)
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(("Refusing %s: other users can change it. Make it writable only by you: chmod go-w %s"
                  % (trust, trust)).encode())
        t.expect(b"Connection not trusted. Exiting...")
        self.assertEqual(t.wait(), 1)
        self.assertNotIn(b"[y/N]", t.output)

    def test_untrusted_key_without_terminal(self):
        s = self.server(no_login("tls", persist="disabled"), tls=True)
        done = self.script(["--method", "push", s.address, "alice"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"not trusted yet", done.stderr)


if __name__ == "__main__":
    unittest.main()
