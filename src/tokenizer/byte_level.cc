/*
 * Builds the code-point table, then its UTF-8 strings from it, and encodes text by looking each
 * byte up in those strings.
 */
#include "tokenizer/byte_level.h"

#include "tokenizer/utf8.h"

namespace {
bool is_printable_byte(unsigned b) {
  return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
}
}  // namespace

ByteToUnicodeCp build_byte_to_unicode_cp() {
  ByteToUnicodeCp table{};
  uint32_t next = 256;
  // Bytes 0x00 to 0x20 are not printable, so they take 256 to 288; space (0x20) becomes 288.
  for (unsigned b = 0; b < 256; ++b) table[b] = is_printable_byte(b) ? b : next++;
  return table;
}

ByteToUnicodeStr build_byte_to_unicode_str(const ByteToUnicodeCp& table) {
  ByteToUnicodeStr out;
  for (size_t b = 0; b < 256; ++b) append_utf8(table[b], out[b]);
  return out;
}

std::string byte_level_encode(std::string_view text, const ByteToUnicodeStr& table) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) out += table[static_cast<unsigned char>(c)];
  return out;
}
