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
                t.expect(b"Trust the key only if this fingerprint is the one your "
                         b"administrator gives for the server.")
                t.expect(b"Trust this server's key? (yes/no) ")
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

    def test_first_use_question_wants_yes_or_no(self):
        """Another answer is asked again; end of input is no."""
        s = self.server(no_login("tls", persist="disabled"), tls=True)
        t = self.cli(s, "--poll-interval", POLL)
        for answer in ("", "maybe", "Y es"):
            t.expect(b"Trust this server's key? (yes/no) ")
            t.type(answer + "\r")
            t.expect(b"Please answer yes or no.")
        t.expect(b"Trust this server's key? (yes/no) ")
        t.type("\x04")
        t.expect(b"Connection not trusted. Exiting...")
        self.assertEqual(t.wait(), 1)
        self.assertFalse(os.path.exists(self.env["VQTRUST"]))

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
        self.assertIn(b"--replace-key FINGERPRINT", done.stderr)
        # With the key's fingerprint, a script can trust it; any other is refused.
        wrong = "00" + s.fingerprint()[2:] if not s.fingerprint().startswith("00") \
            else "11" + s.fingerprint()[2:]
        done = self.script(["--method", "push", "--replace-key", wrong, s.address, "alice"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"is not the fingerprint of the key the server shows; the key was not "
                      b"trusted.", done.stderr)
        self.assertFalse(os.path.exists(self.env["VQTRUST"]))
        done = self.script(["--method", "push", "--replace-key", s.fingerprint().lower(),
                            s.address, "alice"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Trusted the key of %s with %s." % (s.address.encode(),
                                                           s.fingerprint().encode()), done.stdout)


class ChangedKey(CliTestCase):
    """A server whose key is not the one trusted for its address."""

    OLD = ":".join(["5A"] * 20)

    def changed_key_server(self):
        s = self.server(no_login("tls", persist="disabled"), tls=True)
        with open(self.env["VQTRUST"], "w") as f:
            f.write("127.0.0.1:%d=**++**:%s\n" % (s.port, self.OLD))
        os.chmod(self.env["VQTRUST"], 0o600)
        return s

    def trusted(self):
        with open(self.env["VQTRUST"]) as f:
            return f.read()

    def test_the_warning_names_the_fix_here(self):
        s = self.changed_key_server()
        t = self.cli(s, "--poll-interval", POLL)
        t.expect(b"WARNING VQPORT IDENTIFICATION HAS CHANGED!")
        t.expect(s.fingerprint().encode())
        t.expect(b"If the key was changed on purpose, compare the fingerprint above with the one "
                 b"your administrator gives, then replace the trusted key with: orvelmfa-cli "
                 b"--replace-key FINGERPRINT %s alice" % s.address.encode())
        self.assertEqual(t.wait(), 1)
        self.assertIn(self.OLD, self.trusted())
        self.assertEqual([c for c in s.commands() if c[0] != "user-login2"], [])

    def test_replace_key(self):
        s = self.changed_key_server()
        wrong = ":".join(["A5"] * 20)
        t = self.cli(s, "--poll-interval", POLL, "--replace-key", wrong)
        t.expect(b"WARNING VQPORT IDENTIFICATION HAS CHANGED!")
        t.expect(b"orvelmfa-cli: %s is not the fingerprint of the key the server shows; the key "
                 b"was not replaced." % wrong.encode())
        self.assertEqual(t.wait(), 1)
        self.assertIn(self.OLD, self.trusted())

        # Typed in lower case, it is still the same key.
        t = self.cli(s, "--poll-interval", POLL, "--replace-key", s.fingerprint().lower())
        t.expect(b"Replaced the trusted key of %s with %s." % (s.address.encode(),
                                                               s.fingerprint().encode()))
        t.expect(b"Second factor authentication approved")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn(self.OLD, self.trusted())
        self.assertIn(s.fingerprint(), self.trusted())

        # The key is trusted now: nothing more to replace.
        t = self.cli(s, "--poll-interval", POLL, "--replace-key", s.fingerprint())
        t.expect(b"the server's key needs no replacing; nothing was changed.")
        t.expect(b"Second factor authentication already approved.")
        self.assertEqual(t.wait(), 0)


if __name__ == "__main__":
    unittest.main()
