#!/usr/bin/env python3
"""The translation sources stay in step with the code: lupdate over the
sources changes neither the template nor a translation; every translation is
complete and keeps the placeholders of its source; the build compiled each
one to a catalog beside the programs."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BINARY_DIR = os.environ.get("ORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
TS_DIR = os.path.join(SOURCE_DIR, "resources", "translations")
LUPDATE = shutil.which("lupdate") or "/usr/lib/qt5/bin/lupdate"


def messages(path):
    root = ET.parse(path).getroot()
    for context in root.iter("context"):
        name = context.findtext("name")
        for m in context.iter("message"):
            yield name, m.findtext("source"), m.find("translation")


def translations():
    return [p for p in glob.glob(os.path.join(TS_DIR, "orvelmfa_*.ts"))]


class TranslationTest(unittest.TestCase):
    @unittest.skipUnless(os.access(LUPDATE, os.X_OK), "lupdate (qttools5-dev-tools) is not installed")
    def test_sources_are_up_to_date(self):
        with tempfile.TemporaryDirectory() as tmp:
            copies = []
            for path in [os.path.join(TS_DIR, "orvelmfa.ts")] + translations():
                copy = os.path.join(tmp, os.path.basename(path))
                shutil.copy(path, copy)
                copies.append(copy)
            subprocess.run([LUPDATE, "-silent", "-locations", "none", "-no-obsolete", "-I", SOURCE_DIR,
                            "-tr-function-alias", "translate+=flowText", "gui", "flow", "cli", "-ts"] + copies,
                           check=True, cwd=SOURCE_DIR, capture_output=True, timeout=120)
            for copy in copies:
                with open(copy, encoding="utf-8") as f, \
                        open(os.path.join(TS_DIR, os.path.basename(copy)), encoding="utf-8") as g:
                    self.assertEqual(f.read(), g.read(),
                                     f"{os.path.basename(copy)} is behind the code: run scripts/update-translations")

    def test_every_translation_is_complete(self):
        template = {(c, s) for c, s, _ in messages(os.path.join(TS_DIR, "orvelmfa.ts"))}
        self.assertGreater(len(template), 30)
        found = translations()
        self.assertIn(os.path.join(TS_DIR, "orvelmfa_de.ts"), found)
        for path in found:
            name = os.path.basename(path)
            seen = set()
            for context, source, tr in messages(path):
                seen.add((context, source))
                with self.subTest(name, source=source):
                    self.assertIsNotNone(tr)
                    self.assertNotEqual(tr.get("type"), "unfinished")
                    self.assertTrue(tr.text, "empty translation")
                    self.assertEqual(sorted(re.findall(r"%\d", source)), sorted(re.findall(r"%\d", tr.text)))
                    self.assertEqual(source.endswith(" "), tr.text.endswith(" "), "trailing space")
            self.assertEqual(seen, template, name)

    def test_catalogs_are_built_beside_the_programs(self):
        if not os.path.exists(os.path.join(BINARY_DIR, "bin", "orvelmfa")):
            self.skipTest("the window is not built")
        for path in translations():
            qm = os.path.basename(path)[:-3] + ".qm"
            built = os.path.join(BINARY_DIR, "share", "orvelmfa", "translations", qm)
            self.assertTrue(os.path.getsize(built) > 100, built)


if __name__ == "__main__":
    unittest.main()
