#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix: exactly the expected files, the
installed programs run from there, the desktop entry, metainfo and manual
pages pass their validators (each skipped, with the reason, when the
validator is not installed), and every option a program's help lists is
described in its manual page."""

import configparser
import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ["ORVEL_BINARY_DIR"]
SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
APP_ID = "com.loomvale.orvelmfa"
ICON_SIZES = (48, 96, 128, 256)
PROGRAMS = ("orvelmfa", "orvelmfa-cli", "vqcmd")

EXPECTED = {"bin/" + p for p in PROGRAMS} | {"share/man/man1/%s.1" % p for p in PROGRAMS} | {
    "share/applications/%s.desktop" % APP_ID,
    "share/metainfo/%s.metainfo.xml" % APP_ID,
} | {"share/icons/hicolor/%dx%d/apps/orvelmfa.png" % (s, s) for s in ICON_SIZES} | {
    "share/orvelmfa/translations/%s.%s" % (os.path.basename(ts)[:-3], kind)
    for ts in glob.glob(os.path.join(SOURCE_DIR, "resources", "translations", "orvelmfa_*.ts"))
    for kind in ("qm", "catalog")}

# How each program is asked for its options, and the options a page must
# describe that no help text lists (the window has no --help).
HELP = {"orvelmfa": None, "orvelmfa-cli": ["--help"], "vqcmd": ["-h"]}
ALWAYS = {"orvelmfa": {"-V"}, "orvelmfa-cli": set(), "vqcmd": set()}


def run(argv, **kw):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    env.pop("DESTDIR", None)
    env.update(kw.pop("env", {}))
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120,
                          env=env, **kw)


def help_options(text):
    """Option names in the left column of a help text's option lines."""
    found = set()
    for line in text.splitlines():
        m = re.match(r"^\s+(-\S.*?)(\s{2,}|$)", line)
        if m:
            found.update(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", m.group(1)))
    return found


def page_options(source):
    """Option names written in a man page's source, commented lines left out."""
    text = "\n".join(line for line in source.splitlines() if not line.startswith('.\\"'))
    text = re.sub(r"\\f[BIRP]", "", text.replace("\\-", "-"))
    return set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", text))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="orvel-install-")
        cls.prefix = os.path.join(cls.folder.name, "usr")
        cls.install = run(["cmake", "--install", BINARY_DIR, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout + self.install.stderr)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def need(self, tool):
        if not shutil.which(tool):
            self.skipTest("%s is not installed (./run test installs it)" % tool)

    def test_holds_exactly_the_expected_files(self):
        found = set()
        for root, dirs, files in os.walk(self.prefix):
            for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
                found.add(os.path.relpath(os.path.join(root, name), self.prefix))
        self.assertEqual(sorted(found - EXPECTED), [], "installed but not expected")
        self.assertEqual(sorted(EXPECTED - found), [], "expected but not installed")
        for p in PROGRAMS:
            self.assertTrue(os.access(self.path("bin/" + p), os.X_OK), p)

    def test_installed_programs_run(self):
        cases = (("orvelmfa", ["-V"], r"^Version: \d+\.\d+\.\d+\n$"),
                 ("orvelmfa-cli", ["--version"], r"^orvelmfa-cli \d+\.\d+\.\d+\n$"),
                 ("vqcmd", ["-h"], r"^usage: vqcmd "))
        for program, args, pattern in cases:
            with self.subTest(program=program):
                # No display: the window's version query must not need one.
                r = run([self.path("bin/" + program)] + args, env={"DISPLAY": "", "QT_QPA_PLATFORM": ""})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, pattern)

    def test_icons_have_the_size_of_their_folder(self):
        for s in ICON_SIZES:
            with self.subTest(size=s):
                self.assertEqual(png_size(self.path("share/icons/hicolor/%dx%d/apps/orvelmfa.png" % (s, s))),
                                 (s, s))

    def test_desktop_entry(self):
        path = self.path("share/applications/%s.desktop" % APP_ID)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        e = entry["Desktop Entry"]
        # Started by other programs with ADDRESS USER: not for menus, and a
        # launcher must not hand it files or URLs.
        self.assertEqual(e.get("NoDisplay"), "true")
        self.assertEqual(e.get("Type"), "Application")
        self.assertNotRegex(e["Exec"], r"%[a-zA-Z]")
        for key in ("Exec", "TryExec"):
            self.assertIn(e[key].split()[0], PROGRAMS, key)
        self.assertEqual(e["Icon"], "orvelmfa")
        self.need("desktop-file-validate")
        r = run(["desktop-file-validate", path])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout + r.stderr, r"(?m)\b(error|warning):")

    def test_metainfo(self):
        path = self.path("share/metainfo/%s.metainfo.xml" % APP_ID)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<id>%s</id>" % APP_ID, text)
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, text)
        for binary in re.findall(r"<binary>([^<]+)</binary>", text):
            self.assertTrue(os.path.exists(self.path("bin/" + binary)), binary)
        self.need("appstreamcli")
        r = run(["appstreamcli", "validate", "--no-net", path])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_manual_pages_render_without_warnings(self):
        self.need("man")
        for p in PROGRAMS:
            with self.subTest(page=p):
                r = run(["man", "--warnings", "-l", self.path("share/man/man1/%s.1" % p)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertRegex(r.stdout[:300], r"(?m)^NAME\n\s+%s\s+-\s" % re.escape(p))

    def test_manual_pages_describe_every_option(self):
        for p in PROGRAMS:
            with self.subTest(page=p):
                wanted = set(ALWAYS[p])
                if HELP[p]:
                    r = run([self.path("bin/" + p)] + HELP[p])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    wanted |= help_options(r.stdout)
                    self.assertTrue(wanted, "no options found in the help of " + p)
                with open(self.path("share/man/man1/%s.1" % p), encoding="utf-8") as f:
                    described = page_options(f.read())
                self.assertEqual(sorted(wanted - described), [], "options the page leaves out")


if __name__ == "__main__":
    unittest.main(verbosity=2)
