#!/usr/bin/env python3
"""scripts/check-layers: passes on the real tree, and fails on small fixture
trees that include upwards or build two libraries in one folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-layers")

ONE_LIBRARY = "orvel_library(orvel_x SOURCES a.cpp)\n"


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)


class CheckLayersTest(unittest.TestCase):
    def test_real_tree_passes(self):
        r = run_check(SOURCE_DIR)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_fixture_trees(self):
        base = {
            "support/CMakeLists.txt": ONE_LIBRARY,
            "support/strbuf.h": "#pragma once\n",
            "net/CMakeLists.txt": ONE_LIBRARY,
            "net/nettcp.h": '#include "support/strbuf.h"\n',
            "client/CMakeLists.txt": ONE_LIBRARY,
            "client/client.cpp": '#include "net/nettcp.h"\n#include <vector>\n',
        }
        cases = [
            # name, extra files, expected exit status, text the report must hold
            ("downward includes only", {}, 0, "every library"),
            ("library includes upward", {"support/strbuf.cpp": '#include "net/nettcp.h"\n'}, 1,
             "support/strbuf.cpp:1: support includes net/"),
            ("include with spaces", {"net/x.cpp": '\n  #  include "client/client.h"\n'}, 1,
             "net/x.cpp:2: net includes client/"),
            ("test includes above its layer", {"tests/net/x_test.cpp": '#include "client/client.h"\n'}, 1,
             "tests/net/x_test.cpp:1: net includes client/"),
            ("test includes test helpers", {"tests/net/y_test.cpp": '#include "tests/support/rendered.h"\n'},
             0, "every library"),
            ("two libraries in one folder",
             {"support/CMakeLists.txt": ONE_LIBRARY + "orvel_library(orvel_y SOURCES b.cpp)\n"}, 1,
             "builds 2 libraries"),
            ("header hides a system header", {"sys/CMakeLists.txt": ONE_LIBRARY, "sys/socket.h": ""}, 1,
             "sys/socket.h: hides the system header"),
            ("flow includes a Qt header", {"flow/mfaflow.cpp": '#include "support/strbuf.h"\n#include <QString>\n'},
             1, "flow/mfaflow.cpp:2: flow includes the Qt header QString"),
            ("terminal front end includes a Qt module header",
             {"cli/climain.cpp": '#include <QtCore/QTimer>\n'}, 1,
             "cli/climain.cpp:1: cli includes the Qt header QtCore/QTimer"),
            ("library below the flow includes a Qt header", {"net/q.cpp": '# include <qglobal.h>\n'}, 1,
             "net/q.cpp:1: net includes the Qt header qglobal.h"),
            ("flow test includes a Qt header", {"tests/flow/x_test.cpp": '#include <QCoreApplication>\n'}, 1,
             "tests/flow/x_test.cpp:1: flow includes the Qt header QCoreApplication"),
            ("window includes Qt headers and the flow",
             {"gui/CMakeLists.txt": ONE_LIBRARY, "gui/dialog.cpp": '#include <QDialog>\n#include "flow/mfaflow.h"\n'}, 0, "every library"),
            ("terminal front end includes the window", {"cli/x.cpp": '#include "gui/dialog.h"\n'}, 1,
             "cli/x.cpp:1: cli includes gui/, a library beside it"),
            ("flow includes a front end", {"flow/x.cpp": '#include "cli/cliterminal.h"\n'}, 1,
             "flow/x.cpp:1: flow includes cli/, a library above it"),
            ("commented second library",
             {"support/CMakeLists.txt": ONE_LIBRARY + "# orvel_library(orvel_y)\n"}, 0, "every library"),
        ]
        for name, extra, status, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**base, **extra})
                r = run_check(root)
                self.assertEqual(r.returncode, status, r.stdout)
                self.assertIn(text, r.stdout)


if __name__ == "__main__":
    unittest.main()
