#!/usr/bin/env python3
"""Writes src/tokenizer/unicode_tables.cc: the character classes and the
lowercase mapping that the pre-tokenizers and normalizers of files written
by the Hugging Face `tokenizers` library need, as that library sees them.

That library takes its classes from several sources of different Unicode
versions, and tests/python/test_unicode_classes.py checks every table here
against it over every code point. What each table follows:

- letters, numbers, word characters (its regular expressions: \\p{L},
  \\p{N}, \\w): Unicode 16.0 general categories;
- numeric characters (its Digits pre-tokenizer): Unicode 17.0;
- punctuation (Punctuation, BertPreTokenizer): ASCII punctuation and the
  P categories as Unicode 8.0 assigned them;
- control characters (BertNormalizer's clean-up): Cc, Cf and Co as Unicode
  8.0 assigned them;
- lowercase (Lowercase, BertNormalizer): the full mapping of each single
  code point, without context (so no final sigma).

The data comes from Python's own `unicodedata` (this interpreter's
lowercase mapping) and two drop-in modules with newer data, installed
apart so that they do not touch the interpreter's packages:

    pip install --target DIR16 unicodedataplus==16.0.0.post1
    pip install --target DIR17 unicodedata2==17.0.0
    python3 scripts/gen_unicode_tables.py --ucd16 DIR16 --ucd17 DIR17

Neither module is needed to build or test; only to write the table again.
"""

import argparse
import glob
import importlib.util
import pathlib
import sys
import unicodedata

REPO = pathlib.Path(__file__).resolve().parents[1]
OUT = REPO / "src" / "tokenizer" / "unicode_tables.cc"
ALL = [cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]

# Alphabetic symbols (Other_Alphabetic, category So), which the regular
# expressions' \w includes: circled and squared Latin letters. The property
# is not in unicodedata.
OTHER_ALPHABETIC_SYMBOLS = [(0x24B6, 0x24E9), (0x1F130, 0x1F149), (0x1F150, 0x1F169), (0x1F170, 0x1F189)]
# Join_Control, also in \w.
JOIN_CONTROL = [(0x200C, 0x200D)]
# Punctuation in Unicode 8.0 whose category changed since: U+166D CANADIAN
# SYLLABICS CHI SIGN (now So) and U+111C9 SHARADA SANDHI MARK (now Mn).
PUNCTUATION_IN_8_0 = [0x166D, 0x111C9]
ASCII_PUNCTUATION = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"


def load(folder, name, version):
    paths = glob.glob(str(pathlib.Path(folder) / (name + "*.so")))
    if not paths:
        sys.exit("no %s module in %s" % (name, folder))
    spec = importlib.util.spec_from_file_location(name, paths[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if module.unidata_version != version:
        sys.exit("%s in %s is Unicode %s, not %s" % (name, folder, module.unidata_version, version))
    return module


def age_at_most(ucd, cp, version):
    age = ucd.age(chr(cp))
    if age == "Unassigned":
        return False
    return tuple(int(x) for x in age.split(".")) <= version


def ranges(cps):
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def lowercase_table(ucd17):
    """Code point -> its lowercase code points, where they differ. This
    interpreter's mapping covers what its data assigns; a capital letter
    assigned since maps to the small letter of the same name."""
    table = {}
    for cp in ALL:
        ch = chr(cp)
        if unicodedata.category(ch) != "Cn":
            lower = ch.lower()
        elif ucd17.category(ch) in ("Lu", "Lt"):
            try:
                lower = ucd17.lookup(ucd17.name(ch).replace("CAPITAL", "SMALL"))
            except KeyError:
                lower = ch
        else:
            lower = ch
        if lower != ch:
            table[cp] = [ord(c) for c in lower]
    return table


def emit_ranges(name, cps):
    rs = ranges(cps)
    lines = ["constexpr CodepointRange %s[] = {" % name]
    row = []
    for first, last in rs:
        row.append("{0x%X, 0x%X}," % (first, last))
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ucd16", required=True, help="folder holding unicodedataplus 16.0.0")
    parser.add_argument("--ucd17", required=True, help="folder holding unicodedata2 17.0.0")
    args = parser.parse_args()
    u16 = load(args.ucd16, "unicodedataplus", "16.0.0")
    u17 = load(args.ucd17, "unicodedata2", "17.0.0")

    cat16 = {cp: u16.category(chr(cp)) for cp in ALL}
    letters = {cp for cp in ALL if cat16[cp][0] == "L"}
    numbers = {cp for cp in ALL if cat16[cp][0] == "N"}
    word = {cp for cp in ALL if cat16[cp][0] in "LM" or cat16[cp] in ("Nd", "Nl", "Pc")}
    for first, last in OTHER_ALPHABETIC_SYMBOLS + JOIN_CONTROL:
        word.update(range(first, last + 1))
    numeric = {cp for cp in ALL if u17.category(chr(cp))[0] == "N"}
    punctuation = {ord(c) for c in ASCII_PUNCTUATION} | set(PUNCTUATION_IN_8_0)
    punctuation |= {cp for cp in ALL if cat16[cp][0] == "P" and age_at_most(u16, cp, (8, 0))}
    control = {cp for cp in ALL if cat16[cp] in ("Cc", "Cf", "Co") and age_at_most(u16, cp, (8, 0))}
    control -= {0x09, 0x0A, 0x0D}
    lower = lowercase_table(u17)

    parts = [
        "// Generated by scripts/gen_unicode_tables.py; do not edit. See that script",
        "// for where each table comes from.",
        "",
        '#include "tokenizer/unicode_classes.h"',
        "",
        "namespace vornix::tokenize::unicode {",
        "namespace {",
        "",
        emit_ranges("kLetters", letters),
        "",
        emit_ranges("kNumbers", numbers),
        "",
        emit_ranges("kWordChars", word),
        "",
        emit_ranges("kNumeric", numeric),
        "",
        emit_ranges("kPunctuation", punctuation),
        "",
        emit_ranges("kControl", control),
        "",
        "constexpr LowercaseMapping kLowercase[] = {",
    ]
    row = []
    for cp in sorted(lower):
        to = lower[cp] + [0] * (2 - len(lower[cp]))
        assert len(to) == 2
        row.append("{0x%X, {0x%X, 0x%X}}," % (cp, to[0], to[1]))
        if len(row) == 4:
            parts.append("    " + " ".join(row))
            row = []
    if row:
        parts.append("    " + " ".join(row))
    parts += [
        "};",
        "",
        "}  // namespace",
        "",
        "const CodepointTables& tables() {",
        "  static constexpr CodepointTables kTables = {",
        "      {kLetters, std::size(kLetters)},   {kNumbers, std::size(kNumbers)},",
        "      {kWordChars, std::size(kWordChars)}, {kNumeric, std::size(kNumeric)},",
        "      {kPunctuation, std::size(kPunctuation)}, {kControl, std::size(kControl)},",
        "      {kLowercase, std::size(kLowercase)},",
        "  };",
        "  return kTables;",
        "}",
        "",
        "}  // namespace vornix::tokenize::unicode",
        "",
    ]
    OUT.write_text("\n".join(parts), encoding="utf-8")
    print("wrote %s" % OUT.relative_to(REPO))


if __name__ == "__main__":
    main()
