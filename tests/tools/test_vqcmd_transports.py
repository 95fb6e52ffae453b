#!/usr/bin/env python3
"""vqcmd over "ssl:" and "rsh:" addresses against the test server: trust on
first use (refused, then "trust -y", then commands pass; the stored
fingerprint is the one the openssl command line computes from the server's
certificate), a changed key, and whole commands over the server's pipes."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serverproc import SCENARIOS, SERVER, ServerProcess  # noqa: E402
from test_vqcmd import DEADLINE, PASSWORD, VqcmdCase  # noqa: E402


def openssl_fingerprint(cert):
    pem = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pem,
                         capture_output=True, check=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha1", "-binary"], input=der,
                            capture_output=True, check=True).stdout
    return ":".join("%02X" % b for b in digest)


class TlsServer(ServerProcess):
    """The test server over TLS on a free port, certificates in a given folder."""

    def __init__(self, folder, scenario, cert_dir):
        folder = tempfile.mkdtemp(dir=folder, prefix="server-")
        self.fingerprint_file = os.path.join(folder, "fingerprint")
        # The first start makes keys: a longer wait for the port.
        super().__init__(folder, ["--scenario", os.path.join(SCENARIOS, scenario + ".json"),
                                  "--cert-dir", cert_dir, "--fingerprint-file", self.fingerprint_file,
                                  "--idle-timeout", "20", "--drain-timeout", "5",
                                  "--handshake-timeout", "20"], DEADLINE, start_deadline=60)
        self.address = "127.0.0.1:%d" % self.port


class TransportCase(VqcmdCase):
    def setUp(self):
        super().setUp()
        self.certs = os.path.join(self.dir, "certs")
        self.trust = self.env["VQTRUST"]

    def start_tls(self, scenario):
        self.server = TlsServer(self.dir, scenario, self.certs)
        self.ssl = "ssl:" + self.server.address
        return self.server

    def run_at(self, address, *args, stdin=""):
        r = subprocess.run([self.vqcmd_path(), "-p", address, "-u", "alice"] + list(args),
                           input=stdin.encode(), capture_output=True, timeout=DEADLINE,
                           env=self.env)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    @staticmethod
    def vqcmd_path():
        from test_vqcmd import VQCMD
        return VQCMD

    def trust_lines(self):
        if not os.path.exists(self.trust):
            return []
        with open(self.trust) as f:
            return [line.rstrip("\n") for line in f if line.strip()]


class SslTest(TransportCase):
    def test_trust_on_first_use(self):
        self.start_tls("tls")
        status, out, err = self.run_at(self.ssl, "login2", "-S", "list-methods")
        self.assertEqual(status, 1, out + err)
        self.assertIn("The authenticity of '%s' can't be established" % self.server.address, err)
        self.assertIn("To allow connection use the 'vq trust' command.", err)
        self.assertEqual(self.trust_lines(), [])

        status, out, err = self.run_at(self.ssl, "trust", "-y")
        self.assertEqual(status, 0, out + err)
        label = "'%s' (%s)" % (self.ssl, self.server.address)
        self.assertIn("Added trust for VQPORT %s\n" % label, out)
        key = openssl_fingerprint(os.path.join(self.certs, "cert-primary.pem"))
        with open(self.server.fingerprint_file) as f:
            self.assertEqual(f.read().strip(), key)
        self.assertEqual(self.trust_lines(), ["%s=**++**:%s" % (self.server.address, key)])

        status, out, err = self.run_at(self.ssl, "login", stdin=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertIn("User alice logged in.", out)

    def test_a_changed_key_is_refused_until_forced(self):
        self.start_tls("tls-changed-key")
        with open(self.trust, "w") as f:
            f.write("%s=**++**:%s\n" % (self.server.address, "00:" * 19 + "00"))
        status, out, err = self.run_at(self.ssl, "login", stdin=PASSWORD + "\n")
        self.assertEqual(status, 1, out + err)
        self.assertIn("IDENTIFICATION HAS CHANGED", err)
        status, out, err = self.run_at(self.ssl, "trust", "-y")
        self.assertEqual(status, 1, out + err)
        self.assertIn("Can't trust mismatched VQPORT key without the '-f' force option.", out)
        status, out, err = self.run_at(self.ssl, "trust", "-y", "-f")
        self.assertEqual(status, 0, out + err)
        key = openssl_fingerprint(os.path.join(self.certs, "cert-second.pem"))
        self.assertEqual(self.trust_lines(), ["%s=**++**:%s" % (self.server.address, key)])
        status, out, err = self.run_at(self.ssl, "login", stdin=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)

    def test_certificates_outside_their_dates_are_refused(self):
        for scenario in ("tls-expired", "tls-not-yet-valid"):
            with self.subTest(scenario=scenario):
                self.start_tls(scenario)
                status, out, err = self.run_at(self.ssl, "login", stdin=PASSWORD + "\n")
                self.assertEqual(status, 1, out + err)
                self.assertIn("Certificate date range invalid.", err)
                self.server.stop()
                self.server = None


class PipeTest(TransportCase):
    def test_a_whole_login_over_the_servers_pipes(self):
        command = "rsh:%s %s --stdio --quiet --scenario login --idle-timeout 20" % (
            sys.executable, SERVER)
        status, out, err = self.run_at(command, "login", stdin=PASSWORD + "\n")
        self.assertEqual(status, 0, out + err)
        self.assertIn("User alice logged in.", out)

    def test_a_command_that_exits_at_once(self):
        for address in ("rsh:true", "jsh:sh -c \"exit 0\""):
            with self.subTest(address=address):
                status, out, err = self.run_at(address, "login2", "-S", "check-auth")
                self.assertEqual(status, 1, out + err)
                self.assertIn("Partner exited unexpectedly.", err)

    def test_a_command_that_never_answers_is_given_up_and_ended(self):
        pid_file = os.path.join(self.dir, "pid")
        address = "rsh:/bin/sh -c \"echo $$ > %s; exec sleep 60\"" % pid_file
        status, out, err = self.run_at(address, "-t", "1", "login2", "-S", "list-methods")
        self.assertEqual(status, 1, out + err)
        self.assertTrue(err.endswith("vqcmd: no answer from the server within 1 second; giving up "
                                     "(-t SECONDS sets the limit).\n"), err)
        with open(pid_file) as f:
            pid = int(f.read())
        # vqcmd ended and reaped it before it exited.
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)


if __name__ == "__main__":
    unittest.main()
