/*
 * Tests the JSON string and field helpers in input/json_record_scanner.h. parse_json_string
 * decodes one quoted literal that starts at a given position and advances that position.
 * skip_json_value steps over one value. extract_json_field copies the first matching string value
 * into a separate string, while take_json_field replaces its own line with that value. The string
 * table is also run through take_json_field, and the field table through both extractors, so each
 * literal decodes the same way wherever it is read.
 */
#include "input/json_record_scanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(ParseJsonString, DecodesEscapesAndSurrogates) {
  struct Case {
    std::string literal;
    bool ok;
    std::string decoded;  // checked on success
  } cases[] = {
      {R"("a\u00e9\ud83d\ude00")", true, "a\xC3\xA9\xF0\x9F\x98\x80"},
      // A surrogate without its partner becomes U+FFFD, never invalid UTF-8.
      {R"("\ud83d")", true, "\xEF\xBF\xBD"},
      {R"("\ud83dx")", true, "\xEF\xBF\xBDx"},
      {R"("\udc00")", true, "\xEF\xBF\xBD"},
      {R"("\ud83d\u0041")", true, "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ud83d")", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ud83d\ude00")", true, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\udc00\ud800")", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\udbff\udfff\ud7ff\ue000")", true, "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},
      {R"("\u007f\u0080\u07FF\u0800")", true, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      {R"("\u0000")", true, std::string(1, '\0')},
      {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
      {R"("a\qb")", true, "aqb"},
      {R"("")", true, ""},
      {"\"raw \x01 \xFF bytes\"", true, "raw \x01 \xFF bytes"},
      {R"("\u12")", false, ""},
      {R"("\u12G4")", false, ""},
      {R"("\u00)", false, ""},
      {R"("abc)", false, ""},
      {R"("abc\)", false, ""},
      {R"("ab\")", false, ""},
  };
  // pos starts at 0 and out holds "stale", so a success must overwrite out rather than append to
  // it; on failure only the bound on pos is checked.
  for (const Case& c : cases) {
    size_t pos = 0;
    std::string out = "stale";
    EXPECT_EQ(parse_json_string(c.literal, pos, out), c.ok) << c.literal;
    EXPECT_LE(pos, c.literal.size()) << c.literal;
    if (c.ok) {
      EXPECT_EQ(out, c.decoded) << c.literal;
      // On success the whole literal is consumed, including the closing quote.
      EXPECT_EQ(pos, c.literal.size()) << c.literal;
    }
    // Decoded over the line itself, the value comes out the same.
    std::string line = "{\"text\": " + c.literal + "}";
    EXPECT_EQ(take_json_field(line, "text"), c.ok) << c.literal;
    if (c.ok) {
      EXPECT_EQ(line, c.decoded) << c.literal;
    }
  }
}

// Both failures leave out as it was: a space at position 0 is not a quote, and position 4 lies at
// the end of the four-byte input.
TEST(ParseJsonString, NeedsQuoteAtPositionAndStopsAfterClosingQuote) {
  std::string out = "kept";
  size_t pos = 0;
  EXPECT_FALSE(parse_json_string(" \"a\"", pos, out));
  EXPECT_EQ(out, "kept");
  pos = 4;
  EXPECT_FALSE(parse_json_string("\"ab\"", pos, out));
  EXPECT_EQ(out, "kept");

  pos = 0;
  // The literal "a\"b" takes six bytes, so pos stops at 6, right after the closing quote, and the
  // trailing text is never read.
  ASSERT_TRUE(parse_json_string(R"("a\"b"tail)", pos, out));
  EXPECT_EQ(out, "a\"b");
  EXPECT_EQ(pos, 6u);
}

// Leading white space is skipped, and brackets are tracked by depth only, so "[1}" counts as one
// value ending at 3. A bare word like "nul" ends at the next delimiter without any spelling check.
// A delimiter at position 0 is accepted with end 0. White space alone, an unclosed string and
// unbalanced depth all fail.
TEST(SkipJsonValue, StepsOverOneValue) {
  struct Case {
    std::string text;
    bool ok;
    size_t end;  // position after the value, on success
  } cases[] = {
      {R"(  "a\"b" ,)", true, 8},
      {R"([1, "]", {"b": "}"}] x)", true, 20},
      {"[1}", true, 3},
      {"true,", true, 4},
      {"nul}", true, 3},
      {",", true, 0},
      {"12 3", true, 2},
      {"   ", false, 0},
      {R"([1, "x)", false, 0},
      {"[[1]", false, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(skip_json_value(c.text, pos), c.ok) << c.text;
    EXPECT_LE(pos, c.text.size()) << c.text;
    if (c.ok) {
      EXPECT_EQ(pos, c.end) << c.text;
    }
  }
}

// The first key equal to the wanted name decides; nested keys never count.
// take_json_field finds the same value and decodes it over the line.
TEST(ExtractJsonField, FindsFirstTopLevelStringValue) {
  // Keys are compared after their escapes are decoded and case matters. A first matching key whose
  // value is not a string fails even when a later key holds a string.
  struct Case {
    std::string line;
    std::string key;
    bool ok;
    std::string value;
  } cases[] = {
      {R"({"text": "a"})", "text", true, "a"},
      {R"({"id": 3, "text": "b\nc"})", "text", true, "b\nc"},
      {R"({"text": "a", "text": "b"})", "text", true, "a"},
      {R"({"text": 5, "text": "b"})", "text", false, ""},
      {R"({"text": null})", "text", false, ""},
      {R"({"text": ["a"]})", "text", false, ""},
      {R"({"text": {"text": "a"}})", "text", false, ""},
      {R"({"text": ""})", "text", true, ""},
      {R"({"meta": {"text": "inner"}, "text": "outer"})", "text", true, "outer"},
      {R"({"a": [1, "]", {"b": "}"}], "text": "x"})", "text", true, "x"},
      {R"({"a": tru e, "text": "x"})", "text", true, "x"},
      {R"({"x": "text", "text": "v"})", "text", true, "v"},
      {R"([{"a": 1}, {"text": "x"}])", "text", true, "x"},
      {R"("text": "x")", "text", true, "x"},
      {R"({"te\u0078t": "y"})", "text", true, "y"},
      {R"({"Text": "y"})", "text", false, ""},
      {R"({"": "e"})", "", true, "e"},
      {R"(["text", "v"])", "text", false, ""},
      {R"({"text")", "text", false, ""},
      {R"({"text":)", "text", false, ""},
      {R"({"text": "abc)", "text", false, ""},
      {R"({"a": "b\u00zz", "text": "x"})", "text", false, ""},
      {R"({"a": "abc)", "text", false, ""},
      {"not json", "text", false, ""},
      {"", "text", false, ""},
  };
  // Both extractors must agree on the result; the values are compared only on success.
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(extract_json_field(c.line, c.key, value), c.ok) << c.line;
    std::string taken = c.line;
    EXPECT_EQ(take_json_field(taken, c.key), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.line;
      EXPECT_EQ(taken, c.value) << c.line;
    }
  }
}

}  // namespace
