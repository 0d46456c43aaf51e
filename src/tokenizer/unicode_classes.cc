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

bool is_white_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_cjk_ideograph(uint32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B81F) ||
         (cp >= 0x2B920 && cp <= 0x2CEAF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x2F800 && cp <= 0x2FA1F);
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
  if (it == end || it->from != cp) {
    append_utf8(cp, out);
    return;
  }
  append_utf8(it->to[0], out);
  if (it->to[1] != 0) append_utf8(it->to[1], out);
}

}  // namespace vornix::tokenize::unicode
