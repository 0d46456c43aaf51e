/*
 * Unit tests for the UTF-8 helpers: stepping one code point at a time, cutting text at a
 * code-point count, validating, encoding, splitting into re-encoded pieces, byte-prefix checks and
 * JSON escaping. Each test feeds fixed inputs and compares the result with bytes or code points
 * worked out by hand. The last test checks that the helpers in the vornix::tokenize namespace
 * agree with the unqualified ones on the same samples. The tests share no state.
 */
#include "tokenizer/utf8.h"

#include <gtest/gtest.h>

namespace {

// One step taken from position 0: the input bytes, the code point expected and where pos must end.
struct StepCase {
  std::string bytes;
  uint32_t cp;
  size_t advance;
};

// Each ill-formed subsequence (the longest start of a well-formed one, or a
// byte that cannot start one) is one U+FFFD, and stepping resumes right
// after it.
TEST(NextCodepoint, ReplacesMaximalSubparts) {
  // Worked cases: for "\xE2\x82" "a", E2 82 is a valid start of a three-byte form, so both bytes
  // give one U+FFFD and pos ends at 2, which leaves 'a' for the next step; for "\xE0\x80\x80", E0
  // rejects 80, so only the lead byte is consumed.
  const StepCase cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\x80", 0xFFFD, 1},              // lone continuation byte
      {"\xF8\x80\x80\x80", 0xFFFD, 1},  // no such lead byte
      {"\xFF", 0xFFFD, 1},
      {"\xE2\x82", 0xFFFD, 2},          // cut short by the end: one U+FFFD
      {"\xE9 au", 0xFFFD, 1},           // a Latin-1 byte keeps the space after it
      {"\xE4" "ab", 0xFFFD, 1},          // ASCII is never swallowed
      {"\xE2\x82" "a", 0xFFFD, 2},
      {"\xF0\x9F\x98" "a", 0xFFFD, 3},
      {"\xC0\x80", 0xFFFD, 1},          // overlong forms are refused at the lead
      {"\xC1\xBF", 0xFFFD, 1},
      {"\xE0\x80\x80", 0xFFFD, 1},     // overlong: E0 takes A0..BF only
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\xA0\x80", 0xFFFD, 1},     // surrogates: ED takes 80..9F only
      {"\xF0\x80\x80\x80", 0xFFFD, 1},
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1},
      {"\xF7\xBF\xBF\xBF", 0xFFFD, 1},
      {"\xC3\xC3\xA9", 0xFFFD, 1},      // a lead byte where a continuation belongs
  };
  // Only the first step is checked; a false return ends the test through ASSERT, because cp and
  // pos would mean nothing after it.
  for (const StepCase& c : cases) {
    size_t pos = 0;
    uint32_t cp = 0;
    ASSERT_TRUE(next_codepoint(c.bytes, pos, cp)) << c.bytes;
    EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.advance) << testing::PrintToString(c.bytes);
  }
}

// At the end, the return is false and neither pos nor cp is touched (the 1234 sentinel shows
// this), so a caller can loop on the return value alone.
TEST(NextCodepoint, AtEndChangesNothing) {
  for (const std::string& text : {std::string(), std::string("ab")}) {
    size_t pos = text.size();
    uint32_t cp = 1234;
    EXPECT_FALSE(next_codepoint(text, pos, cp));
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(cp, 1234u);
  }
}

// A limit of 0 keeps the whole text, and any limit past the length does the same; ill-formed bytes
// count as one code point each step and keep their raw bytes, so "\xE9 au lait" at 2 gives E9 plus
// the space.
TEST(TruncateUtf8, CutsAtCodePointCount) {
  struct Case {
    std::string text;
    uint64_t limit;
    std::string expected;
  } cases[] = {
      {"hello", 0, "hello"},
      {"hello", 5, "hello"},
      {"hello", 9, "hello"},
      {"hello", 2, "he"},
      {"a\xE2\x82\xAC" "b", 2, "a\xE2\x82\xAC"},
      {"\xE2\x82", 1, "\xE2\x82"},  // an incomplete sequence counts once
      {"\xE9 au lait", 2, "\xE9 "},
      {"\xF0\x9F\x98" "ab", 2, "\xF0\x9F\x98" "a"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_utf8(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

// The good inputs cover U+FFFD itself and the highest values on each side of the surrogates; the
// bad inputs are a Latin-1 byte, a cut sequence, a surrogate, an overlong form, a value above
// U+10FFFF and a byte that never starts a sequence.
TEST(IsValidUtf8, OnlyWellFormedTextPasses) {
  for (const char* good : {"", "abc", "caf\xC3\xA9", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << testing::PrintToString(std::string(good));
  }
  for (const char* bad : {"caf\xE9", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

// append_utf8 encodes by bit pattern alone: surrogates, values above U+10FFFF and even 0x200000
// are written, though next_codepoint refuses them; the leading "x" shows output is appended, not
// replaced.
TEST(AppendUtf8, WritesShortestForm) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0x110000, "\xF4\x90\x80\x80"},
      {0x200000, "\xF8\x80\x80\x80"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    append_utf8(cp, out);
    EXPECT_EQ(out, "x" + bytes) << std::hex << cp;
  }
}

// Each piece is one step re-encoded, so an ill-formed part becomes EF BF BD; C0 A0 gives two
// pieces because C0 is refused at the lead and A0 is then a lone continuation.
TEST(SplitCodepoints, ReencodesEachCodePoint) {
  EXPECT_TRUE(split_codepoints("").empty());
  EXPECT_EQ(split_codepoints("\xFF"), std::vector<std::string>{"\xEF\xBF\xBD"});
  EXPECT_EQ(split_codepoints("a\xC0\xA0\xE2\x82\xAC"),
            (std::vector<std::string>{"a", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xE2\x82\xAC"}));
  EXPECT_EQ(split_codepoints("\xED\xA0\x80"),
            std::vector<std::string>(3, "\xEF\xBF\xBD"));  // a surrogate is never re-encoded
}

TEST(StartsWith, ComparesBytes) {
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_TRUE(starts_with("", ""));
  EXPECT_TRUE(starts_with("abc", "ab"));
  EXPECT_FALSE(starts_with("ab", "abc"));
  EXPECT_FALSE(starts_with("abc", "b"));
}

TEST(JsonEscape, EscapesQuotesBackslashAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1F\x7F", 3), "\\u0001\\u001f\x7F"},
      {std::string(1, '\0'), "\\u0000"},
      {"/", "/"},
      {"\xE2\x82\xAC\xFF", "\xE2\x82\xAC\xFF"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(json_escape(in), out);
    EXPECT_EQ(json_escape_basic(in), out);
  }
}

// The samples mix empty, plain, ill-formed, escape-needing and four-byte input, so each helper
// pair is compared on every path.
TEST(TokenizeNamespace, HelpersBehaveLikeGlobalOnes) {
  const std::string samples[] = {"", "abc", "\xFF\xC0\xA0z", "\"\\\x01", "\xF0\x9F\x98\x80x"};
  for (const std::string& s : samples) {
    EXPECT_EQ(vornix::tokenize::split_codepoints_utf8(s), split_codepoints(s));
    EXPECT_EQ(vornix::tokenize::json_escape(s), json_escape(s));
    EXPECT_EQ(vornix::tokenize::starts_with(s, "a"), starts_with(s, "a"));
    std::string a, b;
    vornix::tokenize::append_utf8(0x1F600, a);
    append_utf8(0x1F600, b);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
