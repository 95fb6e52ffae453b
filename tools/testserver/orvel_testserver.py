#!/usr/bin/env python3
"""Scriptable test server for the Orvel MFA Authenticator; see README.md."""

import os
import sys

# Runs from the source tree: leave no bytecode caches behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from orvelts.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
