#!/usr/bin/env python3
"""Gives shipped pages the one stylesheet of both daemons' page sets.

    tools/apply_page_style.py PAGE...      (no page: every shipped page)

The block of tools/page_style.html (the viewport line and the inline
stylesheet) goes right before "</head>" of each page; a page that carries
an older copy of the block gets the current one in its place. Nothing else
of a page changes, its macros least of all. Run it on a new page, or on
all of them after changing page_style.html; the shipped-pages test checks
that every page carries the block as it is.
"""
import pathlib
import re
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
STYLE = (TOP / "tools" / "page_style.html").read_text()
SHIPPED = [
    "proxy-server/templates/pages/html",
    "proxy-server/templates/pages/errors",
    "plugin/proxy/rh/pages/html",
]
BLOCK = re.compile(r'<meta name="viewport"[^\n]*\n<style>\n.*?</style>\n', re.S)


def shipped_pages():
    for tree in SHIPPED:
        yield from sorted(p for p in (TOP / tree).rglob("*.html") if p.is_file())


def apply(path):
    text = path.read_text()
    if BLOCK.search(text):
        styled = BLOCK.sub(lambda _: STYLE, text, count=1)
    elif "</head>" in text:
        styled = text.replace("</head>", STYLE + "</head>", 1)
    else:
        sys.exit(f"apply_page_style: {path} has no </head>")
    if styled != text:
        path.write_text(styled)
        print(f"styled {path}")


def main(argv):
    if argv[1:2] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    pages = [pathlib.Path(a) for a in argv[1:]] or list(shipped_pages())
    for page in pages:
        apply(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
