#!/usr/bin/env python3
"""Writes the configuration template of kvsarnikd: the shipped kvsarnik.conf
(less its example virtual hosts: the upgrade must not add them to a
configuration that has hosts of its own), followed by the stanzas (and, in stanzas it has, the keys) of the
additions file that it lacks, each with the comment lines before it.

The configuration program makes a new kvsarnik.conf from the template, so
a host it records with no stanza of its own must run what the example's
protected host runs: the example's module lists go into [common-modules],
and the permissions the HTTP methods need are the plug-in's own actions
("[KVSarnik]r"), which its default ACL grants.

  make_kvsarnik_template.py CONF ADDITIONS -o TEMPLATE
"""
import argparse
import re
import sys

HEADER = re.compile(r"^\[([^\]]*)\]\s*$")


def parse(path):
    """[(name, [lines of the stanza body])] in file order, and the leading lines."""
    stanzas = []
    leading = []
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            m = HEADER.match(line)
            if m:
                current = (m.group(1).strip(), [])
                stanzas.append(current)
            elif current is None:
                leading.append(line)
            else:
                current[1].append(line)
    return leading, stanzas


def key_of(line):
    text = line.strip()
    if not text or text.startswith("#"):
        return None
    return text.split("=", 1)[0].strip()


def entries(body):
    """[(comment lines, entry line)] with trailing comments dropped."""
    out, pending = [], []
    for line in body:
        if key_of(line) is None:
            pending.append(line)
        else:
            out.append((pending, line))
            pending = []
    return out


def drop_entries(body, keys):
    """The body without the entries of keys and the comment lines right before them."""
    out, pending = [], []
    for line in body:
        if key_of(line) is None:
            pending.append(line)
            continue
        if key_of(line) not in keys:
            out.extend(pending + [line])
        pending = []
    return out + pending


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("conf")
    parser.add_argument("additions")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    leading, stanzas = parse(args.conf)
    host_keys = ("virtual-host", "unprotected-virtual-host")
    hosts = set()
    for name, body in stanzas:
        if name == "kvweb-plugins":
            for line in body:
                if key_of(line) in host_keys:
                    hosts.add(line.split("=", 1)[1].strip())
            body[:] = drop_entries(body, host_keys)
    module_keys = ("session", "authentication", "pre-authzn", "post-authzn")
    host_modules = {}
    for name, body in stanzas:
        if name in hosts:
            host_modules[name] = [l.strip() for l in body if key_of(l) in module_keys]
    protected = [h for h in host_modules if host_modules[h]]
    # A host's own stanza, and its document-root stanza "[<type>:/KVSarnik/<host>]".
    stanzas = [(n, b) for n, b in stanzas
               if n.split(":", 1)[0] not in hosts
               and not (":" in n and n.split(":", 1)[1].rsplit("/", 1)[-1] in hosts)]
    for name, body in stanzas:
        if name == "http-method-perms":
            body[:] = [("%s = [KVSarnik]%s" % (key_of(l), l.split("=", 1)[1].strip()))
                       if key_of(l) is not None else l for l in body]
    _, extra = parse(args.additions)
    by_name = {name: body for name, body in stanzas}
    appended = []
    for name, body in extra:
        if name == "common-modules" and protected:
            comments = [l for l in body if key_of(l) is None]
            while comments and not comments[-1].strip():
                comments.pop()
            body = comments + host_modules[protected[0]] + [""]
        if name not in by_name:
            appended.append((name, body))
            continue
        have = {key_of(l) for l in by_name[name]} - {None}
        for comments, line in entries(body):
            if key_of(line) not in have:
                while by_name[name] and not by_name[name][-1].strip():
                    by_name[name].pop()
                by_name[name].extend(comments + [line])
                by_name[name].append("")
    with open(args.output, "w", encoding="utf-8") as out:
        for line in leading:
            out.write(line + "\n")
        for name, body in stanzas + appended:
            out.write("[%s]\n" % name)
            for line in body:
                out.write(line + "\n")
            if body and body[-1].strip():
                out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
