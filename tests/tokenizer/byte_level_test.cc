/*
 * Checks the table that gives each of the 256 bytes its own Unicode code point, and the encoding
 * that rewrites a byte string through that table as UTF-8 characters.
 */
#include "tokenizer/byte_level.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ByteLevelTable, IsTheGpt2Table) {
  const ByteToUnicodeCp table = build_byte_to_unicode_cp();
  EXPECT_EQ(std::set<uint32_t>(table.begin(), table.end()).size(), 256u);
  uint32_t next_shifted = 256;
  for (unsigned b = 0; b < 256; ++b) {
    const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    if (printable) {
      EXPECT_EQ(table[b], b);
    } else {
      EXPECT_EQ(table[b], next_shifted++) << b;
    }
  }
  // Printable bytes number 94 + 12 + 82 = 188, so the other 68 take code points counted up from
  // 256, and the counter ends at 324.
  EXPECT_EQ(next_shifted, 324u);
  EXPECT_EQ(table[0x20], 0x120u);
  EXPECT_EQ(table[0x7F], 0x121u);
  EXPECT_EQ(table[0xA0], 0x142u);
  EXPECT_EQ(table[0xAD], 0x143u);
}

TEST(ByteLevelEncode, MapsEveryByte) {
  const ByteToUnicodeStr str = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"hello world", "hello\xC4\xA0world"},
      {"\xC3\xA9", "\xC3\x83\xC2\xA9"},
      {"\n", "\xC4\x8A"},
      {"\xFF", "\xC3\xBF"},
      {std::string(1, '\0'), "\xC4\x80"},
      {"\xAD\xA1", "\xC5\x83\xC2\xA1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(byte_level_encode(in, str), out);
}

}  // namespace
