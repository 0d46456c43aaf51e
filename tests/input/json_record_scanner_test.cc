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
      {R"("\ud83d")", true, "\xED\xA0\xBD"},
      {R"("\ud83dx")", true, "\xED\xA0\xBDx"},
      {R"("\udc00")", true, "\xED\xB0\x80"},
      {R"("\ud83d\u0041")", true, "\xED\xA0\xBD" "A"},
      {R"("\ud83d\ud83d")", true, "\xED\xA0\xBD\xED\xA0\xBD"},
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
  for (const Case& c : cases) {
    size_t pos = 0;
    std::string out = "stale";
    EXPECT_EQ(parse_json_string(c.literal, pos, out), c.ok) << c.literal;
    EXPECT_LE(pos, c.literal.size()) << c.literal;
    if (c.ok) {
      EXPECT_EQ(out, c.decoded) << c.literal;
      EXPECT_EQ(pos, c.literal.size()) << c.literal;
    }
  }
}

TEST(ParseJsonString, NeedsQuoteAtPositionAndStopsAfterClosingQuote) {
  std::string out = "kept";
  size_t pos = 0;
  EXPECT_FALSE(parse_json_string(" \"a\"", pos, out));
  EXPECT_EQ(out, "kept");
  pos = 4;
  EXPECT_FALSE(parse_json_string("\"ab\"", pos, out));
  EXPECT_EQ(out, "kept");

  pos = 0;
  ASSERT_TRUE(parse_json_string(R"("a\"b"tail)", pos, out));
  EXPECT_EQ(out, "a\"b");
  EXPECT_EQ(pos, 6u);
}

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
TEST(ExtractJsonField, FindsFirstTopLevelStringValue) {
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
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(extract_json_field(c.line, c.key, value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

Strings emit_all(const std::string& object, bool& ok, size_t& pos) {
  Strings got;
  pos = 0;
  ok = emit_object_text_field(object, pos, "text",
                              [&](const std::string& text) { got.push_back(text); });
  return got;
}

// Every non-empty string member of the wanted name counts, in order.
TEST(EmitObjectTextField, EmitsEveryMatchingMember) {
  struct Case {
    std::string object;
    bool ok;
    Strings records;  // delivered, also when the object then fails
  } cases[] = {
      {R"({"text": 5, "text": "b"})", true, {"b"}},
      {R"({"text": "a", "text": "c"})", true, {"a", "c"}},
      {R"({"meta": {"text": "inner"}, "text": "outer"})", true, {"outer"}},
      {R"({"text": ""})", true, {}},
      {R"({"text": " "})", true, {" "}},
      {R"({"a": [1, "]", {"b": "}"}], "text": "x"})", true, {"x"}},
      {R"({"te\u0078t": "y"})", true, {"y"}},
      {"{}", true, {}},
      {R"({"a": 1,})", true, {}},
      {R"({"a": tru e, "text": "x"})", false, {}},
      {R"({"text": "a", "b" 1})", false, {"a"}},
      {R"({"text": "a")", false, {"a"}},
      {R"({"text": "a" "b": 1})", false, {"a"}},
      {R"({"a": "x\u12", "text": "y"})", false, {}},
      {R"({"text": )", false, {}},
      {R"({1: "a"})", false, {}},
      {R"(["text", "a"])", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    size_t pos = 0;
    EXPECT_EQ(emit_all(c.object, ok, pos), c.records) << c.object;
    EXPECT_EQ(ok, c.ok) << c.object;
    EXPECT_LE(pos, c.object.size()) << c.object;
  }
}

TEST(EmitObjectTextField, SkipsLeadingWhitespaceAndStopsAfterBrace) {
  bool ok = false;
  size_t pos = 0;
  const std::string text = " \n{\"text\": \"a\"} rest";
  EXPECT_EQ(emit_all(text, ok, pos), Strings{"a"});
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, text.find('}') + 1);
}

TEST(EmitJsonDocumentTextFields, ReadsObjectsAndArrays) {
  struct Case {
    std::string document;
    bool ok;
    Strings records;
  } cases[] = {
      {"[{\"text\": \"a\"},\n 5,\n {\"body\": \"x\"},\n {\"text\": \"b\", \"text\": \"c\"}]", true,
       {"a", "b", "c"}},
      {"[\n  {\n    \"text\":\n      \"a\"\n  }\n]\n", true, {"a"}},
      {R"({"text": "a"})", true, {"a"}},
      {" \t\r\n ", true, {}},
      {"", true, {}},
      {"[]", true, {}},
      {R"([{"text": "a"},])", true, {"a"}},
      {R"([[{"text": "nested"}], "s", {"text": "a"}])", true, {"a"}},
      {"{\"text\": \"a\"}\n{\"text\": \"b\"}\n", true, {"a", "b"}},
      {R"([{"text": "a"}] [{"text": "b"}])", true, {"a", "b"}},
      {R"("text")", false, {}},
      {"5", false, {}},
      {R"([{"text": "a"} {"text": "b"}])", false, {"a"}},
      {R"([{"text": "a"})", false, {"a"}},
      {R"([{"text": "a"},)", false, {"a"}},
      {R"([{"text": "a"}] trailing)", false, {"a"}},
      {R"([{"text": "a"}, {"text": 1 2}])", false, {"a"}},
  };
  for (const Case& c : cases) {
    Strings got;
    const bool ok = emit_json_document_text_fields(
        c.document, "text", [&](const std::string& text) { got.push_back(text); });
    EXPECT_EQ(ok, c.ok) << c.document;
    EXPECT_EQ(got, c.records) << c.document;
  }
}

}  // namespace
