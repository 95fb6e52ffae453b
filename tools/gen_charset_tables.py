#!/usr/bin/env python3
"""Generates the code-page mapping tables of i18n/tables/ (tables_*.cpp).

The mappings come from the codecs of Python's standard library, which carry
the published tables of the code pages (unicode.org, Microsoft, JIS). Run it
once after changing it; the generated sources are committed, so a build never
needs Python:

    tools/gen_charset_tables.py            # rewrite i18n/tables/tables_*.cpp
    tools/gen_charset_tables.py --check    # exit 1 if they are out of date

Rules the tables follow (the converters rely on them):
- Decoding tables list every byte sequence the codec decodes to one BMP
  character, within the lead-byte ranges the decoders use; the user-defined
  areas are left out (the converters map them arithmetically).
- Encoding tables are the exact inverse of the decoding tables: a character
  that several byte sequences decode to is encoded the way the codec encodes
  it, and one-way mappings of the codecs (a character encoded as bytes that
  decode to another character) are left out, so that text read back from the
  other set is the text that was written.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT_DIR = os.path.join(ROOT, "i18n", "tables")

# Table number, codec, first byte in the table, description.
SIMPLE = [
    (0, "cp437", 0x80, "code page 437 (winoem)"),
    (1, "mac_roman", 0x80, "Mac OS Roman"),
    (2, "iso8859_15", 0xA0, "ISO 8859-15"),
    (3, "iso8859_5", 0xA0, "ISO 8859-5"),
    (4, "koi8_r", 0x80, "KOI8-R"),
    (5, "cp1251", 0x80, "code page 1251"),
    (6, "cp1252", 0x80, "code page 1252 (winansi)"),
    (7, "cp850", 0x80, "code page 850"),
    (8, "cp858", 0x80, "code page 858"),
    (9, "cp1253", 0x80, "code page 1253"),
    (10, "iso8859_7", 0xA0, "ISO 8859-7"),
    (11, "cp737", 0x80, "code page 737"),
    (12, "cp1250", 0x80, "code page 1250"),
    (13, "cp852", 0x80, "code page 852"),
    (14, "iso8859_2", 0xA0, "ISO 8859-2"),
]


def decode1(codec, raw):
    """The code point raw decodes to, or None unless it is exactly one BMP character."""
    try:
        text = raw.decode(codec)
    except UnicodeDecodeError:
        return None
    if len(text) != 1 or ord(text) > 0xFFFF:
        return None
    return ord(text)


def encode1(codec, cp):
    try:
        return chr(cp).encode(codec)
    except UnicodeEncodeError:
        return None


def inverse(forward, codec, key_of_bytes, avoid=lambda k: False):
    """Encoding pairs: each decoded character back to the key the codec encodes it as,
    kept only when that key decodes to the same character (no one-way mappings).
    A key for which avoid() is true gives way to another key of the same character."""
    keys = {}
    for k, cp in sorted(forward.items()):
        keys.setdefault(cp, []).append(k)
    reverse = {}
    for cp, candidates in keys.items():
        raw = encode1(codec, cp)
        key = key_of_bytes(raw) if raw is not None else None
        if key is None or forward.get(key) != cp:
            # The codec cannot encode it, or encodes it elsewhere: the lowest
            # key decoding to it keeps the table complete.
            key = candidates[0]
        if avoid(key):
            key = next((k for k in candidates if not avoid(k)), key)
        reverse[cp] = key
    return reverse


def shiftjis_tables():
    codec = "cp932"
    fwd = {}
    for b in range(0x21, 0x100):
        cp = decode1(codec, bytes([b]))
        if cp is not None:
            fwd[b] = cp
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        if 0xF0 <= lead <= 0xF9:
            continue  # user-defined area
        for trail in range(0x40, 0xFD):
            cp = decode1(codec, bytes([lead, trail]))
            if cp is not None:
                fwd[lead * 256 + trail] = cp

    def key(raw):
        return raw[0] if len(raw) == 1 else (raw[0] << 8 | raw[1]) if len(raw) == 2 else None

    # Windows encodes the characters that the NEC-selected IBM extensions
    # (leads 0xED-0xEE) share with the IBM extensions (0xFA-0xFC) as the
    # latter; Python's codec prefers the former.
    return codec, fwd, inverse(fwd, codec, key, avoid=lambda k: 0xED00 <= k <= 0xEEFF)


def eucjp_tables():
    codec = "euc_jp"
    fwd = {}
    for b in range(0x21, 0x80):
        cp = decode1(codec, bytes([b]))
        if cp is not None:
            fwd[b] = cp
    for trail in range(0xA1, 0xFF):  # half-width katakana
        cp = decode1(codec, bytes([0x8E, trail]))
        if cp is not None:
            fwd[trail] = cp
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            if lead < 0xF5:  # rows 0xF5-0xFE are user-defined
                cp = decode1(codec, bytes([lead, trail]))
                if cp is not None:
                    fwd[lead * 256 + trail] = cp
                cp = decode1(codec, bytes([0x8F, lead, trail]))
                if cp is not None:
                    fwd[lead * 256 + trail - 0x8080] = cp

    def key(raw):
        if len(raw) == 1:
            return raw[0]
        if len(raw) == 2:
            return raw[1] if raw[0] == 0x8E else raw[0] << 8 | raw[1]
        if len(raw) == 3 and raw[0] == 0x8F:
            return (raw[1] << 8 | raw[2]) - 0x8080
        return None

    return codec, fwd, inverse(fwd, codec, key)


def dbcs_tables(codec, leads, trails, skip=lambda k: False, extra=None):
    fwd = {}
    for lead in leads:
        for trail in trails:
            k = lead * 256 + trail
            if skip(k):
                continue
            cp = decode1(codec, bytes([lead, trail]))
            if cp is not None:
                fwd[k] = cp
    if extra:
        for k, cp in extra.items():
            assert k not in fwd and cp not in fwd.values()
            fwd[k] = cp

    def key(raw):
        return raw[0] << 8 | raw[1] if len(raw) == 2 else None

    rev = inverse(fwd, codec, key)
    if extra:
        for k, cp in extra.items():
            rev[cp] = k
    return codec, fwd, rev


DOUBLE = [
    # name, description, builder
    ("ShiftJis", "Shift-JIS (code page 932)", shiftjis_tables),
    ("EucJp", "EUC-JP", eucjp_tables),
    ("Cp949", "code page 949",
     lambda: dbcs_tables("cp949", range(0x81, 0xFE), range(0x41, 0xFF),
                         skip=lambda k: k >> 8 == 0xC9)),
    # Windows code page 936 also has the euro sign as the single byte 0x80,
    # which Python's "gbk" codec (its cp936) lacks.
    ("Cp936", "code page 936",
     lambda: dbcs_tables("gbk", range(0x81, 0xFF), range(0x40, 0xFF), extra={0x80: 0x20AC})),
    # 0xC6A1-0xC8FE is the user-defined area of code page 950; Python's codec
    # puts the ETEN extensions there, which Windows does not have.
    ("Cp950", "code page 950",
     lambda: dbcs_tables("cp950", list(range(0xA1, 0xC7)) + list(range(0xC9, 0xFA)),
                         list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)),
                         skip=lambda k: 0xC6A1 <= k <= 0xC8FE)),
]

HEADER = ("// Generated by tools/gen_charset_tables.py from Python's \"{codec}\" codec.\n"
          "// Do not edit: change the generator and run it again.\n"
          "// clang-format off\n")


def fmt_pairs(name, pairs):
    lines = [f"const CharPair {name}[{len(pairs)}] = {{"]
    for i in range(0, len(pairs), 6):
        chunk = pairs[i:i + 6]
        lines.append("    " + " ".join(f"{{0x{k:04x}, 0x{v:04x}}}," for k, v in chunk))
    lines.append("};")
    return lines


def fmt_index(name, pairs):
    """The block index of a pair list: for each block of 64 keys, the position of
    its first pair and a bitmap of the keys present, so that a lookup is one
    bit test and one population count."""
    starts, bits = [], [0] * 1024
    i = 0
    for block in range(1025):
        while i < len(pairs) and pairs[i][0] >> 6 < block:
            i += 1
        starts.append(i)
    for k, _ in pairs:
        bits[k >> 6] |= 1 << (k & 63)
    lines = [f"const uint16_t {name}Starts[1025] = {{"]
    for j in range(0, 1025, 12):
        lines.append("    " + " ".join(f"{r}," for r in starts[j:j + 12]))
    lines += ["};", f"const uint64_t {name}Bits[1024] = {{"]
    for j in range(0, 1024, 4):
        lines.append("    " + " ".join(f"0x{b:016x}ull," if b else "0," for b in bits[j:j + 4]))
    lines.append("};")
    return lines


def fmt_u16(name, values):
    lines = [f"const uint16_t {name}[{len(values)}] = {{"]
    for j in range(0, len(values), 10):
        lines.append("    " + " ".join(f"0x{v:04x}," for v in values[j:j + 10]))
    lines.append("};")
    return lines


def gen_double(name, desc, builder):
    codec, fwd, rev = builder()
    to_pairs = sorted(fwd.items())
    from_pairs = sorted(rev.items())
    out = [HEADER.format(codec=codec).rstrip("\n"),
           f"// {desc}: {len(to_pairs)} pairs to Unicode, {len(from_pairs)} from Unicode.",
           "#include \"i18n/chartables.h\"", "", "namespace {", ""]
    out += fmt_pairs("toUnicode", to_pairs) + [""]
    out += fmt_index("toUnicode", to_pairs) + [""]
    out += fmt_pairs("fromUnicode", from_pairs) + [""]
    out += fmt_index("fromUnicode", from_pairs) + [""]
    out += ["}  // namespace", ""]
    out.append(f"const CharPairTable CharMap{name}ToUnicode = "
               f"{{toUnicode, {len(to_pairs)}, toUnicodeStarts, toUnicodeBits}};")
    out.append(f"const CharPairTable CharMapUnicodeTo{name} = "
               f"{{fromUnicode, {len(from_pairs)}, fromUnicodeStarts, fromUnicodeBits}};")
    return "\n".join(out) + "\n", (len(to_pairs), len(from_pairs))


def gen_simple():
    out = ["// Generated by tools/gen_charset_tables.py from Python's single-byte codecs.",
           "// Do not edit: change the generator and run it again.",
           "// clang-format off",
           "#include \"i18n/chartables.h\"", "", "namespace {", ""]
    entries = []
    counts = {}
    for number, codec, first, desc in SIMPLE:
        fwd = {}
        forward = []
        for b in range(first, 0x100):
            cp = decode1(codec, bytes([b]))
            forward.append(0xFFFD if cp is None else cp)
            if cp is not None:
                fwd[b] = cp
        rev = inverse(fwd, codec, lambda raw: raw[0] if len(raw) == 1 else None)
        pairs = sorted(rev.items())
        counts[codec] = (len(fwd), len(pairs))
        out.append(f"// {number}: {desc} (\"{codec}\"), {len(fwd)} bytes mapped.")
        out += fmt_u16(f"toUnicode{number}", forward)
        out += fmt_pairs(f"fromUnicode{number}", pairs)
        out += fmt_index(f"fromUnicode{number}", pairs) + [""]
        entries.append(f"    {{0x{first:02x}, toUnicode{number}, {{fromUnicode{number}, "
                       f"{len(pairs)}, fromUnicode{number}Starts, fromUnicode{number}Bits}}}},")
    out += ["}  // namespace", "", "const SimpleCharTable CharMapSimple[SimpleCharTableCount] = {"]
    out += entries + ["};"]
    return "\n".join(out) + "\n", counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of writing them")
    parser.add_argument("--out", default=OUT_DIR, help="output folder (default: i18n/tables/)")
    args = parser.parse_args()

    files = {}
    text, counts = gen_simple()
    files["tables_simple.cpp"] = text
    for codec, (n_to, n_from) in counts.items():
        print(f"{codec:12} {n_to:6} bytes to Unicode {n_from:6} from Unicode")
    for name, desc, builder in DOUBLE:
        text, (n_to, n_from) = gen_double(name, desc, builder)
        files[f"tables_{name.lower()}.cpp"] = text
        print(f"{name:12} {n_to:6} pairs to Unicode {n_from:6} from Unicode")

    stale = []
    for fname, text in files.items():
        path = os.path.join(args.out, fname)
        if args.check:
            try:
                with open(path, encoding="ascii") as f:
                    if f.read() != text:
                        stale.append(fname)
            except FileNotFoundError:
                stale.append(fname)
        else:
            with open(path, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
    if stale:
        print("out of date: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
