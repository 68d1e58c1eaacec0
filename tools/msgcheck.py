#!/usr/bin/env python3
"""Checks all message sources together: what msggen checks within one source
must also hold across sources.

- A constant's name is defined once.
- A text's message identifier ("QNFWA1061E" ...) begins one text only.
- A catalog file gets each message number from one row only: a catalog is
  named by its code's technology and component, and several sources may
  write rows of the same catalog.

Usage: msgcheck.py SOURCE.msgs...   Exit 0 when all hold, else 1 with the
clashes on standard error.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msggen  # noqa: E402


def main(paths):
    symbols = {}
    identifiers = {}
    numbers = {}
    problems = []
    for path in paths:
        _, _, rows, _ = msggen.parse(path)
        if not rows:
            continue
        own = rows[0][0] & 0xFFFFF000
        catalog = msggen.catalog_name(rows[0][0])
        for code, sym, text in rows:
            where = "%s (0x%08x)" % (os.path.basename(path), code)
            if sym in symbols:
                problems.append("constant %s: %s and %s" % (sym, symbols[sym], where))
            symbols.setdefault(sym, where)
            ident = re.match(r"([A-Z]{5}[0-9]{4}[EWI])   ", text)
            if ident:
                name = ident.group(1)
                if name in identifiers:
                    problems.append("identifier %s: %s and %s" % (name, identifiers[name], where))
                identifiers.setdefault(name, where)
            # Only the first row's component goes into the source's catalog.
            if code & 0xFFFFF000 != own:
                continue
            tech = code >> 28
            number = code & (0x3FFF if tech in (4, 5) else 0xFFF)
            key = (catalog, number)
            if key in numbers:
                problems.append("%s message %d: %s and %s" % (catalog, number, numbers[key], where))
            numbers.setdefault(key, where)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
