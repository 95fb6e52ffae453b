#!/usr/bin/env python3
"""Turns a translation source (.ts) into the terminal program's catalog: one
line per finished translation, "context<TAB>source<TAB>translation", with
backslash, tab and line feed written as \\\\, \\t and \\n.

    tools/ts2catalog.py orvelmfa_de.ts orvelmfa_de.catalog
"""
import os
import sys
import xml.etree.ElementTree as ET


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = ET.parse(argv[1]).getroot()
    lines = []
    for context in root.iter("context"):
        name = context.findtext("name") or ""
        for m in context.iter("message"):
            tr = m.find("translation")
            if tr is None or tr.get("type") in ("unfinished", "obsolete", "vanished") or not tr.text:
                continue
            lines.append("\t".join(escape(t) for t in (name, m.findtext("source") or "", tr.text)))
    tmp = argv[2] + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
