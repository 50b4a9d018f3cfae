#!/usr/bin/python3
"""Writes src/text/wkTranslatorTables.h: the code point of every upper-half byte
(0x80..0xFF) of the built-in single-byte charsets, from Python's codecs, which
follow the published charts. A byte a chart leaves undefined reads as the C1 code
point of the same value, as the system's own conversion reads it, so that every
byte comes back. KOI8-WIN and WIN-KOI8 are recodings, not charts: their byte
tables against Windows-1251 are kept in the header as they are and read through
the Windows-1251 chart.

usage: tools/charset_tables.py > src/text/wkTranslatorTables.h
"""
import re
import sys

CHARTS = [
    ("kIso8859_2Chars", "ISO-8859-2", "iso8859_2"),
    ("kWindows1250Chars", "Windows-1250", "cp1250"),
    ("kIbm866Chars", "ibm866", "cp866"),
    ("kIso8859_5Chars", "ISO-8859-5", "iso8859_5"),
    ("kKoi8RChars", "koi8-r", "koi8_r"),
    ("kKoi8UChars", "koi8-u", "koi8_u"),
    ("kWindows1251Chars", "Windows-1251", "cp1251"),
    ("kMacCyrillicChars", "x-mac-cyrillic", "mac_cyrillic"),
]


def chart(codec):
    points = []
    for byte in range(0x80, 0x100):
        try:
            points.append(ord(bytes([byte]).decode(codec)))
        except UnicodeDecodeError:
            points.append(byte)
    return points


def rows(values, width, fmt):
    return "\n".join("    " + " ".join(fmt % v + "," for v in values[i:i + width])
                     for i in range(0, len(values), width))


def recoding(header, name):
    """The byte table `name` as it stands in the current header."""
    text = open(header).read()
    body = re.search(r"const uint8_t %s\[128\] = \{(.*?)\};" % name, text, re.S).group(1)
    return [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]{2}", body)]


def main():
    header = "src/text/wkTranslatorTables.h"
    koi8_win, win_koi8 = recoding(header, "kKoi8WinFrom"), recoding(header, "kWinKoi8From")
    out = [
        "// The single-byte charsets as code points: for each, the code point of every byte",
        "// from 0x80 to 0xFF (bytes 0..127 are ASCII). Written by tools/charset_tables.py",
        "// from the published charts; a byte a chart leaves undefined reads as the C1 code",
        "// point of the same value, so every byte comes back. KOI8-WIN (KOI8-R text recoded",
        "// once too often) and WIN-KOI8 (the KOI8-R recoding the other way round) are byte",
        "// recodings against Windows-1251, read through that chart.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "// clang-format off",
        "namespace wk_translator_tables {",
    ]
    for ident, name, codec in CHARTS:
        out += ["// %s" % name, "const char16_t %s[128] = {" % ident, rows(chart(codec), 8, "0x%04X"), "};"]
    for ident, name, values in (("kKoi8WinFrom", "KOI8-WIN", koi8_win), ("kWinKoi8From", "WIN-KOI8", win_koi8)):
        out += ["// %s: byte -> Windows-1251 byte" % name,
                "const uint8_t %s[128] = {" % ident, rows(values, 8, "0x%02X"), "};"]
    out += ["}  // namespace wk_translator_tables", "// clang-format on", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
