#pragma once
// Character classes and the lowercase mapping of the pre-tokenizers and
// normalizers that files of the Hugging Face tokenizers library declare,
// matching that library code point for code point (the tables are generated
// by scripts/gen_unicode_tables.py, which says what each one follows).

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix::tokenize::unicode {

struct CodepointRange {
  uint32_t first;
  uint32_t last;  // inclusive
};

struct RangeTable {
  const CodepointRange* ranges;
  size_t size;
};

struct LowercaseMapping {
  uint32_t from;
  uint32_t to[2];  // to[1] is 0 for a one-code-point mapping
};

struct LowercaseTable {
  const LowercaseMapping* mappings;
  size_t size;
};

// The generated tables (unicode_tables.cc), sorted by code point.
struct CodepointTables {
  RangeTable letters;      // \p{L}
  RangeTable numbers;      // \p{N}
  RangeTable word_chars;   // \w
  RangeTable numeric;      // numeric characters (the Digits pre-tokenizer)
  RangeTable punctuation;  // Punctuation and BertPreTokenizer
  RangeTable control;      // what BertNormalizer's clean-up drops (with U+0000, U+FFFD)
  LowercaseTable lowercase;
};
const CodepointTables& tables();

bool in_table(const RangeTable& table, uint32_t cp);

// One bit per code point of the Basic Multilingual Plane for each range
// table above, in their order: the pipeline steps test classes code point
// by code point, and a binary search for each test dominated their time.
struct BmpClassBits {
  uint64_t words[6][0x10000 / 64];
};
BmpClassBits make_bmp_class_bits();
inline const BmpClassBits& bmp_class_bits() {
  static const BmpClassBits bits = make_bmp_class_bits();
  return bits;
}
// in_table of the `index`-th range table above (0 letters .. 5 control).
bool in_class_above_bmp(size_t index, uint32_t cp);
inline bool in_class(size_t index, uint32_t cp) {
  if (cp < 0x10000) return (bmp_class_bits().words[index][cp >> 6] >> (cp & 63)) & 1;
  return in_class_above_bmp(index, cp);
}

// The 25 code points of the Unicode White_Space property (the regular
// expressions' \s and that library's white space). Unlike the system's own
// is_whitespace_codepoint, U+180E is not among them.
inline bool is_white_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}
inline bool is_letter(uint32_t cp) { return in_class(0, cp); }
inline bool is_number(uint32_t cp) { return in_class(1, cp); }
inline bool is_word_char(uint32_t cp) { return in_class(2, cp); }
inline bool is_numeric(uint32_t cp) { return in_class(3, cp); }
inline bool is_punctuation(uint32_t cp) { return in_class(4, cp); }
inline bool is_control(uint32_t cp) { return in_class(5, cp); }
// The CJK ideograph blocks that BertNormalizer surrounds with spaces.
inline bool is_cjk_ideograph(uint32_t cp) {
  if (cp < 0x3400) return false;
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B81F) ||
         (cp >= 0x2B920 && cp <= 0x2CEAF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// Appends the lowercase form of `cp` (one or two code points) as UTF-8.
void append_lowercase(uint32_t cp, std::string& out);

}  // namespace vornix::tokenize::unicode
