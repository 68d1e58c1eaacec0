#!/usr/bin/env python3
"""Writes the shipped configuration with its MIME table seeded from the
system's media types list (Debian's media-types package, /etc/mime.types).

The [content-mime-types] stanza keeps its own entries first: the look-up takes
the first entry of an extension, so an extension the configuration names
keeps the configuration's type. Every extension of the list that the stanza
does not name yet follows, in the list's order, after one comment line.

    seed_mime_types.py --mime-types /etc/mime.types CONFIG -o OUTPUT
"""
import argparse
import os
import re
import sys

STANZA = "content-mime-types"
# A key is read up to the first "=" and a value up to a "#": extensions or
# types holding either (or blanks) could not be written as an entry.
SAFE = re.compile(r"^[^\s=#\[\]]+$")


def read_media_types(path):
    pairs = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                fields = line.split()
                media_type, extensions = fields[0], fields[1:]
                if "/" not in media_type or not SAFE.match(media_type):
                    continue
                for ext in extensions:
                    if SAFE.match(ext):
                        pairs.append((ext, media_type))
    except OSError as e:
        sys.exit("seed_mime_types: cannot read %s: %s (the Debian package media-types installs it;"
                 " scripts/setup.sh does)" % (path, e.strerror))
    if not pairs:
        sys.exit("seed_mime_types: %s names no media types" % path)
    return pairs


def seed(lines, pairs, source):
    out = []
    stanza = None
    own = set()
    insert_at = None
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            stanza = stripped[1:stripped.find("]")] if "]" in stripped else None
        elif stanza == STANZA and stripped and not stripped.startswith("#") and "=" in stripped:
            own.add(stripped.split("=", 1)[0].strip())
            out.append(line)
            insert_at = len(out)
            continue
        out.append(line)
    if insert_at is None:
        sys.exit("seed_mime_types: the configuration has no [%s] entries" % STANZA)
    added = ["# Seeded at build time from %s; the entries above win." % source]
    for ext, media_type in pairs:
        if ext in own:
            continue
        own.add(ext)
        added.append("%s = %s" % (ext, media_type))
    return out[:insert_at] + added + out[insert_at:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("config")
    ap.add_argument("--mime-types", required=True)
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()
    with open(args.config, encoding="utf-8") as f:
        lines = f.read().split("\n")
    result = "\n".join(seed(lines, read_media_types(args.mime_types), args.mime_types))
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(result)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
