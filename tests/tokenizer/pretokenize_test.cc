/*
 * Checks the white space pre-tokenizer three ways. First, a table of texts gives the pieces
 * pretokenize must return and the words split_whitespace_words must return. Second, a scan of
 * every code point checks the exact white space set. Third, random texts must give pieces that
 * join back without loss. In expected outputs, each invalid byte appears as one replacement
 * character.
 */
#include "tokenizer/pretokenize.h"

#include <gtest/gtest.h>

#include "tokenizer/utf8.h"

namespace {

using Strings = std::vector<std::string>;

struct SplitCase {
  std::string text;
  Strings pieces;
  Strings words;
};

// A run of white space joins the piece after it, so "a  b" gives "a" and "  b". Trailing white
// space is a piece of its own. A text of only white space is one piece but no word.
TEST(Pretokenize, TableOfCases) {
  const SplitCase cases[] = {
      {"", {}, {}},
      {"hello world", {"hello", " world"}, {"hello", "world"}},
      {"a  b", {"a", "  b"}, {"a", "b"}},
      {"\t\nx", {"\t\nx"}, {"x"}},
      {"hello  ", {"hello", "  "}, {"hello"}},
      {"   ", {"   "}, {}},
      {"a\xC2\xA0" "b", {"a", "\xC2\xA0" "b"}, {"a", "b"}},
      {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}, {"a\xE2\x80\x8B" "b"}},  // U+200B is not space
      {"\xFF", {"\xEF\xBF\xBD"}, {"\xEF\xBF\xBD"}},
      // An overlong space is no space: C0 and A0 are one U+FFFD each.
      {"a\xC0\xA0" "b", {"a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}, {"a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}},
      // A Latin-1 byte in UTF-8 text keeps the space and letter after it.
      {"caf\xE9 au lait", {"caf\xEF\xBF\xBD", " au", " lait"}, {"caf\xEF\xBF\xBD", "au", "lait"}},
      {"x\xE2\x80 y", {"x\xEF\xBF\xBD", " y"}, {"x\xEF\xBF\xBD", "y"}},
      {" lead", {" lead"}, {"lead"}},
      {"x\xE3\x80\x80y\xE1\xA0\x8Ez", {"x", "\xE3\x80\x80y", "\xE1\xA0\x8Ez"}, {"x", "y", "z"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(pretokenize(c.text), c.pieces) << testing::PrintToString(c.text);
    EXPECT_EQ(split_whitespace_words(c.text), c.words) << testing::PrintToString(c.text);
    EXPECT_EQ(vornix::tokenize::split_whitespace_words(c.text), c.words);
  }
}

// Scanning every value from 0 to 0x10FFFF in order finds any code point added to or dropped from
// the set.
TEST(Whitespace, ExactlyTheTwentySixCodePoints) {
  const uint32_t expected[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                               0xA0,   0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003,
                               0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<uint32_t> found;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_whitespace_codepoint(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, std::vector<uint32_t>(std::begin(expected), std::end(expected)));
}

// Pieces never lose a byte: they join back to the re-encoded text.
TEST(Pretokenize, PiecesJoinToReencodedText) {
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  const std::string alphabet[] = {"a", " ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xFF", "\xE2\x82",
                                  "\xE4" "b", "\xF0\x9F\x98\x80", "\n", "z", "\xC0\xA0"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int len = next() % 12;
    // The higher bits of each step are used, since the low bits of this kind of generator repeat
    // quickly.
    for (int i = 0; i < len; ++i) text += alphabet[(next() >> 8) % std::size(alphabet)];
    std::string reencoded;
    // Joining the code points gives the text with its invalid bytes replaced, and the pieces must
    // equal that.
    for (const std::string& cp : split_codepoints(text)) reencoded += cp;
    std::string joined;
    for (const std::string& piece : pretokenize(text)) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
    }
    EXPECT_EQ(joined, reencoded) << testing::PrintToString(text);
  }
}

}  // namespace
