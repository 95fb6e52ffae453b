#!/usr/bin/env python3
"""The test server's masking transform: AES-128 through the openssl command
line, checked against the published AES-128 example block, and the inverse
steps it uses on masked passwords and tickets."""

import os
import sys
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "testserver"))

from orvelts import session  # noqa: E402


class MaskingTest(unittest.TestCase):
    def test_aes_example_block(self):
        key = bytes(range(16))
        block = bytes.fromhex("00112233445566778899aabbccddeeff")
        out = session.aes_block(key, block)
        self.assertEqual(out.hex(), "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(session.aes_block(key, out, decrypt=True), block)

    def test_only_the_first_sixteen_bytes_key(self):
        block = b"0123456789abcdef"
        self.assertEqual(session.aes_block(b"K" * 16 + b"ignored", block), session.aes_block(b"K" * 16, block))

    def test_unscramble_text_drops_zero_padding(self):
        key = b"0123456789ABCDEF0123456789ABCDEF"
        for text in (b"a", b"exactly16bytes!!", b"seventeen bytes!!"):
            padded = text + b"\0" * (-len(text) % 16)
            hex_text = b"".join(session.aes_block(key, padded[i:i + 16]).hex().upper().encode()
                                for i in range(0, len(padded), 16))
            self.assertEqual(session.unscramble_text(hex_text, key), text)
        for bad in (b"", b"00" * 15, b"00" * 17):
            with self.assertRaises(ValueError):
                session.unscramble_text(bad, key)

    def test_mask_secret_is_undone_by_the_same_mask(self):
        key = b"FEDCBA9876543210FEDCBA9876543210"
        secret, digest = "0F" * 16, "A5" * 16
        masked = session.mask_secret(secret, digest, key)
        self.assertNotEqual(masked, secret)
        self.assertEqual(session.mask_secret(masked, digest, key), secret)

    def test_short_key_or_block_is_refused(self):
        with self.assertRaises(ValueError):
            session.aes_block(b"short", bytes(16))
        with self.assertRaises(ValueError):
            session.aes_block(bytes(16), bytes(15))


if __name__ == "__main__":
    unittest.main()
