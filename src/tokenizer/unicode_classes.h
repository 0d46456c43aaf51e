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

// The 25 code points of the Unicode White_Space property (the regular
// expressions' \s and that library's white space). Unlike the system's own
// is_whitespace_codepoint, U+180E is not among them.
bool is_white_space(uint32_t cp);
inline bool is_letter(uint32_t cp) { return in_table(tables().letters, cp); }
inline bool is_number(uint32_t cp) { return in_table(tables().numbers, cp); }
inline bool is_word_char(uint32_t cp) { return in_table(tables().word_chars, cp); }
inline bool is_numeric(uint32_t cp) { return in_table(tables().numeric, cp); }
inline bool is_punctuation(uint32_t cp) { return in_table(tables().punctuation, cp); }
inline bool is_control(uint32_t cp) { return in_table(tables().control, cp); }
// The CJK ideograph blocks that BertNormalizer surrounds with spaces.
bool is_cjk_ideograph(uint32_t cp);

// Appends the lowercase form of `cp` (one or two code points) as UTF-8.
void append_lowercase(uint32_t cp, std::string& out);

}  // namespace vornix::tokenize::unicode
