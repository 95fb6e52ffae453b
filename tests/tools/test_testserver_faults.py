#!/usr/bin/env python3
"""The test server's scripted faults, checked as bytes on the wire."""

import struct
import sys
import time
import unittest

sys.dont_write_bytecode = True  # the shared client lives in the source tree
from test_testserver import DEADLINE, Server, dec_body  # noqa: E402


class FaultTest(unittest.TestCase):
    def run_fault(self, scenario, *extra):
        server = Server(scenario, *extra)
        c = server.client()
        try:
            c.protocol()
            c.command("login2", "-S", "check-auth")
            self.assertEqual(c.recv().func, "protocol")
            data = bytes(c.buf)  # what arrived with the protocol frame
            try:
                while True:
                    chunk = c.recv_raw()
                    if not chunk:
                        break
                    data += chunk
            except ConnectionResetError:
                data += b"<reset>"
            return data
        finally:
            c.close()
            self.assertEqual(server.stop(), 0)
            server.remove()

    def test_faults_on_the_wire(self):
        def frame_ok(data):
            return data[0] == data[1] ^ data[2] ^ data[3] ^ data[4]

        def body(data):
            return data[5:5 + struct.unpack("<I", data[1:5])[0]]

        def parses(data):
            try:
                dec_body(body(data))
                return True
            except (ValueError, struct.error):
                return False

        cases = [
            ("fault-drop", lambda d: d == b""),
            ("fault-reset", lambda d: d in (b"", b"<reset>")),
            ("fault-bad-check-byte", lambda d: len(d) > 5 and not frame_ok(d)),
            ("fault-short-frame", lambda d: d[:5] == bytes.fromhex("0a0a000000") and len(d) == 15),
            ("fault-huge-length", lambda d: d == bytes.fromhex("1fffffff1f") or d == bytes.fromhex("e0ffffff1f")),
            ("fault-missing-terminator", lambda d: frame_ok(d) and not parses(d)),
            ("fault-huge-value-length", lambda d: frame_ok(d) and not parses(d)),
            ("fault-no-func", lambda d: frame_ok(d) and parses(d) and b"func" not in dict(dec_body(body(d)))),
        ]
        for scenario, ok in cases:
            with self.subTest(scenario):
                data = self.run_fault(scenario)
                self.assertTrue(ok(data), data.hex())

    def test_huge_length_header_bytes(self):
        # 0x1FFFFFFF little-endian is FF FF FF 1F; the check byte is their xor.
        self.assertEqual(self.run_fault("fault-huge-length"), bytes([0xFF ^ 0xFF ^ 0xFF ^ 0x1F]) + b"\xff\xff\xff\x1f")

    def test_silent_server_closes_after_its_timeout(self):
        started = time.monotonic()
        self.assertEqual(self.run_fault("fault-silent", "--silent-timeout", "0.3"), b"")
        self.assertLess(time.monotonic() - started, DEADLINE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
