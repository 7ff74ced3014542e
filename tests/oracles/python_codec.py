#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Python's codecs as an oracle for the tests.

  python_codec.py encode CODEC   reads UTF-32BE code points on stdin; writes
                                 one line per code point: the hex of its
                                 bytes in CODEC, or "-" when CODEC lacks it
  python_codec.py decode CODEC   reads CODEC bytes on stdin; writes UTF-32BE,
                                 each undecodable byte sequence as U+FFFD
  python_codec.py convert FROM TO [ERRORS]
                                 stdin in FROM to stdout in TO (errors as
                                 Python names them, default "strict"); exit 1
                                 with a message when it cannot
  python_codec.py convert-each FROM TO [ERRORS]
                                 each stdin line holds the hex of one text in
                                 FROM, converted on its own; writes one line
                                 per text: the hex of its bytes in TO, or "-"
                                 when it cannot be converted
  python_codec.py normalize FORM reads UTF-32BE code points on stdin; writes
                                 them in Unicode normalization form FORM
                                 (NFC, NFD, ...) as UTF-32BE
"""

import sys


def main(argv):
    if len(argv) >= 2 and argv[0] == "encode":
        data = sys.stdin.buffer.read()
        out = []
        for k in range(0, len(data) - 3, 4):
            ch = chr(int.from_bytes(data[k:k + 4], "big"))
            try:
                out.append(ch.encode(argv[1]).hex().upper())
            except UnicodeError:
                out.append("-")
        sys.stdout.write("\n".join(out) + "\n")
        return 0
    if len(argv) >= 2 and argv[0] == "decode":
        text = sys.stdin.buffer.read().decode(argv[1], errors="replace")
        sys.stdout.buffer.write(text.encode("utf-32-be"))
        return 0
    if len(argv) >= 3 and argv[0] == "convert":
        errors = argv[3] if len(argv) > 3 else "strict"
        try:
            out = sys.stdin.buffer.read().decode(argv[1], errors=errors).encode(argv[2], errors=errors)
        except UnicodeError as e:
            print(f"python_codec.py: {e}", file=sys.stderr)
            return 1
        sys.stdout.buffer.write(out)
        return 0
    if len(argv) >= 3 and argv[0] == "convert-each":
        errors = argv[3] if len(argv) > 3 else "strict"
        out = []
        for line in sys.stdin.read().splitlines():
            try:
                text = bytes.fromhex(line).decode(argv[1], errors=errors)
                out.append(text.encode(argv[2], errors=errors).hex().upper())
            except UnicodeError:
                out.append("-")
        sys.stdout.write("\n".join(out) + "\n")
        return 0
    if len(argv) >= 2 and argv[0] == "normalize":
        import unicodedata
        text = sys.stdin.buffer.read().decode("utf-32-be")
        sys.stdout.buffer.write(unicodedata.normalize(argv[1], text).encode("utf-32-be"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
