# SPDX-License-Identifier: MIT
"""What the table generators share: reading a POSIX charmap, and writing
their output files or checking that the files on disk are what they would
write (--check, which CI runs).

Standard library only.
"""

import argparse
import difflib
import gzip
import os
import re
import sys


class GenError(Exception):
    pass


# ---------------------------------------------------------------------------
# POSIX charmaps (localedef's format, as in /usr/share/i18n/charmaps)

def open_charmap(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("ascii", errors="strict").splitlines()


def parse_bytes(text, esc, where):
    """Decode a charmap byte sequence such as /xa1/xa2 (also /dNNN, /oNNN)."""
    out = bytearray()
    pos = 0
    pattern = re.compile(re.escape(esc) + r"(?:x([0-9A-Fa-f]{2})|d([0-9]{1,3})|o?([0-7]{1,3}))")
    while pos < len(text):
        m = pattern.match(text, pos)
        if not m:
            raise GenError(f"{where}: cannot read byte sequence {text!r}")
        if m.group(1) is not None:
            value = int(m.group(1), 16)
        elif m.group(2) is not None:
            value = int(m.group(2), 10)
        else:
            value = int(m.group(3), 8)
        if value > 0xFF:
            raise GenError(f"{where}: byte value out of range in {text!r}")
        out.append(value)
        pos = m.end()
    return bytes(out)


def read_charmap(path):
    """Return (entries, ignored): entries is a list of (bytes, unicode) pairs,
    ignored the lines of the CHARMAP section that name no Unicode value."""
    lines = open_charmap(path)
    comment, esc = "#", "\\"
    entries = []
    ignored = []
    in_map = False
    for num, raw in enumerate(lines, 1):
        where = f"{path}:{num}"
        line = raw.strip()
        if not in_map:
            m = re.match(r"<(comment_char|escape_char)>\s+(\S)", line)
            if m:
                if m.group(1) == "comment_char":
                    comment = m.group(2)
                else:
                    esc = m.group(2)
            elif line == "CHARMAP":
                in_map = True
            continue
        if not line or line.startswith(comment):
            continue
        if line == "END CHARMAP":
            in_map = False
            break
        fields = line.split()
        if len(fields) < 2:
            raise GenError(f"{where}: malformed line {raw!r}")
        m = re.fullmatch(r"<U([0-9A-Fa-f]{4,8})>(?:\.\.\.?<U([0-9A-Fa-f]{4,8})>)?", fields[0])
        if not m:
            ignored.append(raw)
            continue
        first = int(m.group(1), 16)
        last = int(m.group(2), 16) if m.group(2) else first
        code = parse_bytes(fields[1], esc, where)
        if last < first:
            raise GenError(f"{where}: empty range {fields[0]}")
        # A range steps the last byte along with the Unicode value.
        for i in range(last - first + 1):
            if code[-1] + i > 0xFF:
                raise GenError(f"{where}: range {fields[0]} runs past a byte boundary")
            entries.append((code[:-1] + bytes([code[-1] + i]), first + i))
    if in_map:
        raise GenError(f"{path}: no END CHARMAP")
    if not entries:
        raise GenError(f"{path}: no CHARMAP entries")
    return entries, ignored


def two_byte_codes(path):
    """{unicode: code} of a charmap's two-byte entries (the first of several)."""
    entries, _ = read_charmap(path)
    codes = {}
    for code, uni in entries:
        if len(code) == 2:
            codes.setdefault(uni, (code[0] << 8) | code[1])
    return codes


# ---------------------------------------------------------------------------
# Command line and output

def charmap_arguments(doc, default_charmap, root, argv):
    """The generators' command line: [CHARMAP] [--check] [--root DIR] [-q].
    Returns (args, log)."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("charmap", nargs="?", default=default_charmap,
                        help=f"EUC-KR POSIX charmap, gzipped or not (default {default_charmap})")
    parser.add_argument("--check", action="store_true",
                        help="regenerate in memory and fail if the files on disk differ")
    parser.add_argument("--root", default=root,
                        help="source tree holding charsets/ (default: this script's tree)")
    parser.add_argument("-q", "--quiet", action="store_true", help="print errors only")
    args = parser.parse_args(argv)
    log = (lambda msg: None) if args.quiet else (lambda msg: print(msg, file=sys.stderr))
    return args, log


def write_or_check(files, root, check, log, prog, encoding="ascii"):
    """Write each {relative path: text} under root, or with check compare
    them with the files on disk (a short diff of the first difference).
    Returns the exit status."""
    status = 0
    for rel, text in files.items():
        path = os.path.join(root, rel)
        if not check:
            with open(path, "w", encoding=encoding, newline="\n") as f:
                f.write(text)
            log(f"wrote {rel}")
            continue
        try:
            with open(path, encoding=encoding, newline="") as f:
                current = f.read()
        except OSError as e:
            print(f"{prog}: {rel}: {e.strerror}", file=sys.stderr)
            status = 1
            continue
        if current != text:
            diff = difflib.unified_diff(current.splitlines(), text.splitlines(),
                                        rel, "regenerated", lineterm="", n=1)
            for line in list(diff)[:40]:
                print(line, file=sys.stderr)
            print(f"{prog}: {rel} is out of date; rerun tools/{prog}", file=sys.stderr)
            status = 1
        else:
            log(f"{rel}: up to date")
    return status
