/*
 * Looks up code points in the generated Unicode tables. It offers binary search over sorted
 * inclusive ranges, a bitmap per class for the Basic Multilingual Plane, and lowercase mapping to
 * one or two code points. The order in class_table fixes the index used by in_class and the bitmap
 * rows.
 */
#include "tokenizer/unicode_classes.h"

#include <algorithm>

#include "tokenizer/utf8.h"

namespace vornix::tokenize::unicode {

bool in_table(const RangeTable& table, uint32_t cp) {
  const CodepointRange* end = table.ranges + table.size;
  const CodepointRange* it = std::upper_bound(
      table.ranges, end, cp, [](uint32_t value, const CodepointRange& r) { return value < r.first; });
  return it != table.ranges && cp <= (it - 1)->last;
}

namespace {

const RangeTable& class_table(size_t index) {
  const CodepointTables& t = tables();
  // This order must match the rows of BmpClassBits and the indexes used by the is_* helpers. index
  // is not range-checked.
  const RangeTable* order[6] = {&t.letters, &t.numbers, &t.word_chars, &t.numeric, &t.punctuation, &t.control};
  return *order[index];
}

}  // namespace

bool in_class_above_bmp(size_t index, uint32_t cp) { return in_table(class_table(index), cp); }

BmpClassBits make_bmp_class_bits() {
  BmpClassBits bits{};
  for (size_t k = 0; k < 6; ++k) {
    const RangeTable& table = class_table(k);
    for (size_t r = 0; r < table.size; ++r) {
      const CodepointRange range = table.ranges[r];
      // Ranges reaching past U+FFFF are cut at that point; higher code points are looked up
      // through in_table.
      for (uint32_t cp = range.first; cp <= range.last && cp < 0x10000; ++cp) {
        // Word cp>>6, bit cp&63. Example: U+0041 is 65, which sets bit 1 of word 1.
        bits.words[k][cp >> 6] |= uint64_t{1} << (cp & 63);
      }
    }
  }
  return bits;
}

void append_lowercase(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  const LowercaseTable& table = tables().lowercase;
  const LowercaseMapping* end = table.mappings + table.size;
  const LowercaseMapping* it = std::lower_bound(
      table.mappings, end, cp, [](const LowercaseMapping& m, uint32_t value) { return m.from < value; });
  // A code point with no mapping is appended unchanged.
  if (it == end || it->from != cp) {
    append_utf8(cp, out);
    return;
  }
  append_utf8(it->to[0], out);
  if (it->to[1] != 0) append_utf8(it->to[1], out);
}

}  // namespace vornix::tokenize::unicode
