#!/usr/bin/env python3
"""The test server over TLS: keys, certificate variants and fingerprints, checked with openssl."""

import calendar
import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # the shared client lives in the source tree
from test_testserver import DEADLINE, Server  # noqa: E402


class TlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="orvel-ts-certs-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certs, ignore_errors=True)

    def present(self, scenario, *extra):
        """Connects to a TLS scenario; returns (server certificate DER, announced key fingerprint)."""
        server = Server(scenario, *extra, cert_dir=self.certs)
        c = server.client(tls=True)
        try:
            der = c.sock.getpeercert(binary_form=True)
            c.protocol()
            c.command("discover")
            self.assertEqual([x.func for x in c.until_release()], ["protocol", "release"])
            with open(server.fingerprint_file) as f:
                fingerprint = f.read().strip()
        finally:
            c.close()
            self.assertEqual(server.stop(), 0)
            server.remove()
        return der, fingerprint

    def openssl(self, *args, data=None):
        return subprocess.run(["openssl"] + list(args), input=data, stdout=subprocess.PIPE, check=True).stdout

    def key_fingerprint(self, der):
        pem = self.openssl("x509", "-inform", "DER", "-pubkey", "-noout", data=der)
        spki = self.openssl("pkey", "-pubin", "-outform", "DER", data=pem)
        return colons(hashlib.sha1(spki).hexdigest().upper())

    def validity(self, der):
        """(not before, not after) of a DER certificate, in seconds since the epoch."""
        out = self.openssl("x509", "-inform", "DER", "-noout", "-startdate", "-enddate", data=der).decode()
        dates = dict(line.split("=", 1) for line in out.splitlines())
        return tuple(calendar.timegm(time.strptime(dates[k], "%b %d %H:%M:%S %Y GMT"))
                     for k in ("notBefore", "notAfter"))

    def test_keys_certificates_and_fingerprints(self):
        der, fp = self.present("tls")
        # The certificate on the wire is the one in the folder.
        on_disk = self.openssl("x509", "-in", os.path.join(self.certs, "cert-primary.pem"), "-noout",
                               "-fingerprint", "-sha1").decode().strip().split("=", 1)[1]
        self.assertEqual(on_disk, colons(hashlib.sha1(der).hexdigest().upper()))
        # The announced fingerprint is that of the public key, as the client computes it.
        self.assertEqual(fp, self.key_fingerprint(der))
        self.assertRegex(fp, r"^([0-9A-F]{2}:){19}[0-9A-F]{2}$")
        now = time.time()
        start, end = self.validity(der)
        self.assertTrue(start < now < end)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.certs, "key-primary.pem")).st_mode), 0o600)

        der, fp2 = self.present("tls-changed-key")
        self.assertNotEqual(fp2, fp)
        self.assertEqual(fp2, self.key_fingerprint(der))

        # Other certificates of the primary key keep its fingerprint.
        for scenario, extra, in_range in (("tls-expired", (), lambda s, e: e < now),
                                          ("tls-not-yet-valid", (), lambda s, e: s > now),
                                          ("tls", ("--cert-validity", "expired"), lambda s, e: e < now)):
            with self.subTest(scenario=scenario, extra=extra):
                der, fp3 = self.present(scenario, *extra)
                self.assertEqual(fp3, fp)
                self.assertTrue(in_range(*self.validity(der)), self.validity(der))

    def test_stalled_handshake_is_dropped(self):
        server = Server("tls", "--handshake-timeout", "0.3", cert_dir=self.certs)
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=DEADLINE) as s:
                self.assertEqual(s.recv(16), b"")  # the server gave up, not our timeout
            server.wait_stderr(r"conn 1: TLS handshake failed")
        finally:
            self.assertEqual(server.stop(), 0)
            events = [l["event"] for l in server.transcript_lines() if "event" in l]
            server.remove()
        self.assertEqual(events, ["tls-failed"])


def colons(hexdigits):
    return ":".join(hexdigits[i:i + 2] for i in range(0, len(hexdigits), 2))

if __name__ == "__main__":
    unittest.main(verbosity=2)
