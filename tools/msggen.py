#!/usr/bin/env python3
"""Generates message tables, constants and XPG catalog sources from one
message source file (*.msgs).

Source format, one directive or row per line:
    # comment
    %table  <C symbol>        the compiled-in table's name; leave it out for a
                              catalog-only component
    %header <file name>       name of the generated header (default <stem>_msgs.h)
    <code> <symbol> <text>    one message: hex status code, the constant's
                              name, then the text (rest of the line; C escapes
                              \\n \\t \\\\ \\" \\xHH are read). A text that
                              begins with a message identifier has the
                              identifier as its constant's name, or the
                              identifier with a suffix "_..." for a code of
                              another product that borrows the text
    %errno <n>                the n-th conversion (from 1) of the next row's
                              text is a system error number; a conversion
                              right after the word "errno" (any case, then
                              blanks, "=" or ":") is one without saying so.
                              The formatted message shows the error's text
                              in parentheses after the number.

The first row's component names the catalog; rows of other components go
into the table only. The outputs are:
    <header>          constants (inline constexpr unsigned long) and the
                      table's declaration
    <stem>_msgs.cpp   the table (when %table is given)
    <catalog>.<stem>.msg
                      this source's part of the gencat source, set 1,
                      message number = code & 0xfff
The catalog's file name follows from the code's technology and component;
a component whose rows live in several sources (a lower layer keeps the
rows it raises itself) gets one catalog made from all their parts.
"""
import argparse
import os
import re
import sys

ALPHABET = "abcdefghijklmnopqrstuvwxyz_0123456789-+@"
TECH = {1: "dce", 2: "dfs", 3: "kv"}


def component_name(code):
    comp = (code >> 12) & 0xFFFF
    letters = []
    for pos in (comp // 1600, (comp // 40) % 40, comp % 40):
        letters.append(ALPHABET[pos] if pos < 40 else "")
    return "".join(letters)


def catalog_name(code):
    tech = (code >> 28) & 0xF
    comp = component_name(code)
    if tech in (4, 5):
        return "dce%6.6x.cat" % (code // 16384)
    if tech == 1:
        return "kvb%s.cat" % comp
    return "%s%s.cat" % (TECH.get(tech, "???"), comp)


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text):
            raise SystemExit("%s: trailing backslash" % where)
        n = text[i + 1]
        simple = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "r": "\r"}
        if n in simple:
            out.append(simple[n])
            i += 2
        elif n == "x" and re.match(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        else:
            raise SystemExit("%s: unknown escape \\%s" % (where, n))
    return "".join(out)


def c_literal(text):
    out = ['"']
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        elif ch < 0x20 or ch >= 0x7F or c == "?":
            # octal keeps following digits from joining the escape; "?" avoids trigraphs
            out.append("\\%03o" % ch)
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def gencat_text(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        else:
            out.append(c)
    return "".join(out)


CONVERSION = re.compile(r"%(?:%|[-+ #0'I]*(?:\*|[0-9]+)?(?:\.(?:\*|[0-9]+))?(?:hh|h|ll|l|L|q|j|z|Z|t)?[diouxXeEfFgGaAcsSCpnm])")
ERRNO_LABEL = re.compile(r"errno[ \t]*[=:]?[ \t]*$", re.IGNORECASE)


def errno_conversion(text):
    """Ordinal (from 1) of the conversion labelled "errno" in text, or 0."""
    n = 0
    for m in CONVERSION.finditer(text):
        if m.group(0) == "%%":
            continue
        n += 1
        if ERRNO_LABEL.search(text[:m.start()]) and m.group(0)[-1] in "diouxX":
            return n
    return 0


def parse(path):
    table = None
    header = None
    rows = []
    symbols = {}
    codes = {}
    errno_next = 0
    errno_args = []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            where = "%s:%d" % (path, lineno)
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("%"):
                parts = line.split()
                if parts[0] == "%table" and len(parts) == 2:
                    table = parts[1]
                elif parts[0] == "%header" and len(parts) == 2:
                    header = parts[1]
                elif parts[0] == "%errno" and len(parts) == 2 and parts[1].isdigit() and int(parts[1]) > 0:
                    errno_next = int(parts[1])
                else:
                    raise SystemExit("%s: unknown directive %s" % (where, parts[0]))
                continue
            m = re.match(r"(0x[0-9a-fA-F]{1,8})\s+([A-Za-z_][A-Za-z0-9_]*)\s(.*)$", line)
            if not m:
                raise SystemExit("%s: expected '<code> <symbol> <text>'" % where)
            code = int(m.group(1), 16)
            sym = m.group(2)
            text = unescape(m.group(3), where)
            if sym in symbols:
                raise SystemExit("%s: symbol %s already used at line %d" % (where, sym, symbols[sym]))
            if code in codes:
                raise SystemExit("%s: code 0x%x already used at line %d" % (where, code, codes[code]))
            ident = re.match(r"([A-Z]{5}[0-9]{4}[EWI])   ", text)
            # Another product's status given one of our texts keeps the
            # text's identifier and names its constant after it, with a
            # suffix ("QNFWA1062E_AZN"): the identifier's own constant stays
            # the message's.
            if ident and sym != ident.group(1) and not sym.startswith(ident.group(1) + "_"):
                raise SystemExit("%s: symbol %s differs from the message identifier %s"
                                 % (where, sym, ident.group(1)))
            symbols[sym] = lineno
            codes[code] = lineno
            rows.append((code, sym, text))
            conversion = errno_next or errno_conversion(text)
            if errno_next and errno_next > len([c for c in CONVERSION.findall(text) if c != "%%"]):
                raise SystemExit("%s: %%errno %d, but the text has fewer conversions" % (where, errno_next))
            if conversion:
                errno_args.append((code, conversion))
            errno_next = 0
    if errno_next:
        raise SystemExit("%s: %%errno at the end, without a row" % path)
    return table, header, rows, errno_args


def catalog_part(directory, catalog, stem):
    return os.path.join(directory, "%s.%s.msg" % (os.path.splitext(catalog)[0], stem))


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--catalog-dir", required=True)
    ap.add_argument("--print-outputs", action="store_true",
                    help="print the generated file names and exit")
    args = ap.parse_args()

    table, header, rows, errno_args = parse(args.source)
    stem = os.path.splitext(os.path.basename(args.source))[0]
    header = header or stem + "_msgs.h"
    catalog = catalog_name(rows[0][0]) if rows else stem + ".cat"

    if args.print_outputs:
        outs = [os.path.join(args.out_dir, header)]
        if table:
            outs.append(os.path.join(args.out_dir, stem + "_msgs.cpp"))
        outs.append(catalog_part(args.catalog_dir, catalog, stem))
        print(";".join(outs), end="")
        return

    os.makedirs(args.out_dir, exist_ok=True)
    os.makedirs(args.catalog_dir, exist_ok=True)
    guard = re.sub(r"[^A-Za-z0-9]", "_", header).upper()
    h = ["// Generated from %s; do not edit." % os.path.basename(args.source),
         "#ifndef KV_GEN_%s" % guard, "#define KV_GEN_%s" % guard, ""]
    if table:
        h.append('#include "kv/msg_table.h"')
        h.append("")
        h.append('extern "C" const kv_msg_table_row_t %s[];' % table)
        h.append('extern "C" const unsigned int %s_count;' % table)
        h.append("")
    h.append("// Catalog file of these messages: %s" % catalog)
    for code, sym, _ in rows:
        h.append("inline constexpr unsigned long %s = 0x%08xUL;" % (sym, code))
    h += ["", "#endif", ""]
    write_if_changed(os.path.join(args.out_dir, header), "\n".join(h))

    if table:
        c = ["// Generated from %s; do not edit." % os.path.basename(args.source),
             '#include "%s"' % header, "",
             'extern "C" const kv_msg_table_row_t %s[] = {' % table]
        for code, _, text in rows:
            c.append("    {0x%08xULL, %s}," % (code, c_literal(text)))
        c.append("};")
        c.append('extern "C" const unsigned int %s_count = %d;' % (table, len(rows)))
        if errno_args:
            # Known to the message formatter from the start of the process.
            c.append("")
            c.append("namespace {")
            c.append("const kv_msg_errno_arg_t errno_args[] = {")
            for code, conversion in errno_args:
                c.append("    {0x%08xUL, %d}," % (code, conversion))
            c.append("};")
            c.append("[[maybe_unused]] const int errno_args_defined = (kv_msg_define_errno_args(errno_args, %d), 0);"
                     % len(errno_args))
            c.append("}  // namespace")
        c.append("")
        write_if_changed(os.path.join(args.out_dir, stem + "_msgs.cpp"), "\n".join(c))

    # The catalog holds the rows of the first row's component; rows of other
    # components (outside services' codes given the proxy's texts) stay
    # table-only, since their catalog is somebody else's.
    own = (rows[0][0] & 0xFFFFF000) if rows else 0
    rows = [r for r in rows if (r[0] & 0xFFFFF000) == own]
    mask = 0x3FFF if ((rows[0][0] >> 28) in (4, 5) if rows else False) else 0xFFF
    g = ["$ Generated from %s; do not edit." % os.path.basename(args.source), "$set 1"]
    for code, _, text in rows:
        g.append("%d %s" % (code & mask, gencat_text(text)))
    g.append("")
    write_if_changed(catalog_part(args.catalog_dir, catalog, stem), "\n".join(g))


if __name__ == "__main__":
    main()
