// The class tests answer as the range tables do for every code point, the
// Basic Multilingual Plane (answered from bits) and the planes above alike.

#include "tokenizer/unicode_classes.h"

#include <gtest/gtest.h>

namespace {

using namespace vornix::tokenize::unicode;

TEST(UnicodeClasses, EveryCodePointAnswersAsItsTable) {
  const CodepointTables& t = tables();
  const struct {
    const char* name;
    bool (*test)(uint32_t);
    const RangeTable& table;
  } classes[] = {
      {"letter", is_letter, t.letters},         {"number", is_number, t.numbers},
      {"word char", is_word_char, t.word_chars}, {"numeric", is_numeric, t.numeric},
      {"punctuation", is_punctuation, t.punctuation}, {"control", is_control, t.control},
  };
  for (const auto& c : classes) {
    size_t members = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      const bool want = in_table(c.table, cp);
      members += want;
      ASSERT_EQ(c.test(cp), want) << c.name << " U+" << std::hex << cp;
    }
    EXPECT_GT(members, 0u) << c.name;
  }
  EXPECT_TRUE(is_letter(0x4E2D));
  EXPECT_TRUE(is_letter(0x20000));  // above the plane of bits
  EXPECT_TRUE(is_punctuation('!'));
  EXPECT_FALSE(is_letter(0xFFFF));
}

TEST(UnicodeClasses, WhiteSpaceAndIdeographs) {
  size_t spaces = 0;
  size_t ideographs = 0;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    spaces += is_white_space(cp);
    ideographs += is_cjk_ideograph(cp);
  }
  EXPECT_EQ(spaces, 25u);
  EXPECT_FALSE(is_white_space(0x180E));
  EXPECT_TRUE(is_cjk_ideograph(0x3400));
  EXPECT_TRUE(is_cjk_ideograph(0x2FA1F));
  EXPECT_FALSE(is_cjk_ideograph(0x33FF));
  EXPECT_GT(ideographs, 80000u);
}

}  // namespace
