#include "input/json_document_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct Records {
  JsonDocumentResult result = JsonDocumentResult::ok;
  Strings texts;
};

// A source handing out `content` at most `block` bytes a call, failing
// (-1) after `fail_after` bytes when that is set.
ByteSource source_of(const std::string& content, size_t block, size_t fail_after = SIZE_MAX) {
  auto pos = std::make_shared<size_t>(0);
  return [=, &content](char* dst, size_t capacity) -> ptrdiff_t {
    if (*pos >= fail_after) return -1;
    const size_t n = std::min({capacity, block, content.size() - *pos, fail_after - *pos});
    std::memcpy(dst, content.data() + *pos, n);
    *pos += n;
    return static_cast<ptrdiff_t>(n);
  };
}

Records read(const std::string& content, size_t block = SIZE_MAX,
             const std::string& field = "text") {
  Records got;
  got.result = read_json_document_records(
      source_of(content, block), field, [&](const std::string& t) { got.texts.push_back(t); });
  return got;
}

constexpr JsonDocumentResult ok = JsonDocumentResult::ok;
constexpr JsonDocumentResult malformed = JsonDocumentResult::malformed;

struct Case {
  const char* what;
  std::string content;
  JsonDocumentResult result;
  Strings texts;
};

// Every case is read whole and in blocks of 1, 2, 3 and 7 bytes, so a
// token, an escape or a line break cut by a block boundary reads alike.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const size_t block : {SIZE_MAX, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
      const Records got = read(c.content, block);
      EXPECT_EQ(got.result, c.result) << c.what << " (block " << block << ")";
      EXPECT_EQ(got.texts, c.texts) << c.what << " (block " << block << ")";
    }
  }
}

// The records a document holds: the field of top-level objects and of the
// objects of top-level arrays, however the document is laid out.
TEST(JsonDocumentReader, DocumentsGiveTheirRecords) {
  expect_cases({
      {"pretty nested object",
       "{\n  \"text\": \"outer\",\n  \"meta\": {\n    \"text\": \"inner\"\n  }\n}\n", ok,
       {"outer"}},
      {"the same on one line", R"({"text": "outer", "meta": {"text": "inner"}})", ok, {"outer"}},
      {"value on the line after its key",
       "[\n  {\"text\": \"a\"},\n  {\n    \"text\":\n      \"b\"\n  }\n]\n", ok, {"a", "b"}},
      {"mixed elements",
       "[{\"text\": \"a\"},\n 5,\n {\"body\": \"x\"},\n {\"text\": \"b\", \"text\": \"c\"}]", ok,
       {"a", "b", "c"}},
      {"non-string first, string later", R"({"text": 5, "text": "b"})", ok, {"b"}},
      {"empty and blank values", R"([{"text": ""}, {"text": " "}])", ok, {" "}},
      {"brackets inside strings", R"({"a": [1, "]", {"b": "}"}], "text": "x"})", ok, {"x"}},
      {"escaped key", R"({"te\u0078t": "y", "textual": "no", "tex": "no"})", ok, {"y"}},
      {"nested arrays are no records", R"([[{"text": "nested"}], "s", {"text": "a"}])", ok,
       {"a"}},
      {"trailing commas", "[{\"text\": \"a\", \"b\": 1,},]", ok, {"a"}},
      {"several documents", "[{\"text\": \"a\"}] {\"text\": \"b\"}\n[\n{\"text\": \"c\"}\n]", ok,
       {"a", "b", "c"}},
      {"JSON lines", "{\"text\": \"a\"}\n{\"text\": \"b\"}\r\n", ok, {"a", "b"}},
      {"scalars and strings hold no record", "\"text\"\n5 -1.5e+3 true null false\n[]", ok, {}},
      {"white space only", " \t\r\n ", ok, {}},
      {"empty", "", ok, {}},
      {"escapes", R"({"text": "a\u00e9\ud83d\ude00\n\"\\"})", ok,
       {"a\xC3\xA9\xF0\x9F\x98\x80\n\"\\"}},
      {"lone surrogate", R"({"text": "x\ud800y"})", ok, {"x\xEF\xBF\xBDy"}},
      {"raw bytes pass unchanged", "{\"text\": \"caf\xE9 \xFF\"}", ok, {"caf\xE9 \xFF"}},
      {"raw line feed inside a document's string", "[\n{\"text\": \"a\nb\"}\n]", ok, {"a\nb"}},
      {"byte order mark", "\xEF\xBB\xBF[\n  {\n    \"text\": \"a\"\n  }\n]", ok, {"a"}},
      {"byte order mark before lines", "\xEF\xBB\xBF{\"text\": \"a\"}\nbad\n{\"text\": \"b\"}", ok,
       {"a", "b"}},
  });
}

// A document that spans lines and breaks fails, after the records before
// the break; so does content that is one bare scalar, which can hold no
// record.
TEST(JsonDocumentReader, BrokenDocumentsFail) {
  expect_cases({
      {"unclosed array", "[\n{\n\"text\":\n\"a\"\n}\n", malformed, {"a"}},
      {"bytes after the document", "[\n{\"text\":\n\"a\"\n}\n]\nrest", malformed, {"a"}},
      {"broken member", "[\n{\"text\": \"a\"},\n{\"text\": 1 2}\n]", malformed, {"a"}},
      {"missing comma", "{\n\"text\": \"a\"\n\"b\": 1}", malformed, {"a"}},
      {"stray byte", "{\n\"a\": tru e, \"text\": \"x\"}", malformed, {}},
      {"cut inside a string", "[\n{\"text\": \"abc", malformed, {}},
      {"bad escape", "[\n{\"text\": \"\\u12G4\"}]", malformed, {}},
      {"a bare string", "\"text\"", malformed, {}},
      {"a bare number on its line", "42\n", malformed, {}},
      {"a bare literal", " true ", malformed, {}},
      {"a bare number after a byte order mark", "\xEF\xBB\xBF-1.5e3\r\n", malformed, {}},
  });
}

// Content is JSON lines once its first value ends at its line's end, or once
// something in it is malformed while every value sat on one line: a broken
// line, one whose value does not close by its end included, is skipped and
// the next ones still count.
TEST(JsonDocumentReader, MalformedLinesAreSkipped) {
  expect_cases({
      {"unclosed bracket after a first line",
       "{\"text\": \"a\"}\n{\"text\": \"x\", \"arr\": [1,\n{\"text\": \"b\"}\n{\"text\": \"c\"}\n", ok,
       {"a", "x", "b", "c"}},
      {"the same with CR LF and white space after the first value",
       "{\"text\": \"a\"} \t\r\n{\"text\": \"x\", \"arr\": [1,\r\n{\"text\": \"b\"}", ok,
       {"a", "x", "b"}},
      {"after a first line, a value spanning lines is a broken line",
       "{\"text\": \"a\"}\n{\n\"text\": \"b\",\n\"c\": 1\n}\n{\"text\": \"c\"}", ok, {"a", "c"}},
      {"not json", "{\"text\": \"a\"}\nnot json\n{\"text\": \"b\"}\n", ok, {"a", "b"}},
      {"records before the break stay",
       "{\"text\": \"a\", \"b\" 1}\n{\"x\": tru e, \"text\": \"lost\"}\n{\"text\": \"c\"}", ok,
       {"a", "c"}},
      {"line ends inside a string", "{\"text\": \"a\n{\"text\": \"b\"}\n", ok, {"b"}},
      {"line ends inside a value", "{\"text\": \"a\"}\nbad\n{\"meta\": [1,\n{\"text\": \"b\"}\n", ok,
       {"a", "b"}},
      {"after a break no value spans lines",
       "bad\n{\n\"text\": \"nested\"\n}\n{\"meta\": {\n\"text\": \"inner\"}}\n{\"text\": \"c\"}", ok,
       {"c"}},
      {"cut last line", "{\"text\": \"a\"}\n{\"text\": \"b\"}\n{\"text\": \"par", ok, {"a", "b"}},
      {"broken minified array gives what came before",
       "[{\"text\":\"a\"},{\"text\":\"b\"}", ok, {"a", "b"}},
      {"bare member lines are no JSON", "\"text\": \"x\"\n{\"text\": \"y\"}", ok, {"y"}},
      {"a string with a raw line feed before any line break",
       "{\"text\": \"a\nb\"}", ok, {}},
      {"5x is no number", "5x\n{\"text\": \"a\"}", ok, {"a"}},
  });
}

TEST(JsonDocumentReader, UsesTheGivenField) {
  const std::string doc = R"([{"text": "t", "body": "b1"}, {"": "e", "body": "b2"}])";
  EXPECT_EQ(read(doc, SIZE_MAX, "body").texts, (Strings{"b1", "b2"}));
  EXPECT_EQ(read(doc, SIZE_MAX, "").texts, (Strings{"e"}));
  EXPECT_TRUE(read(doc, SIZE_MAX, "missing").texts.empty());
}

// Values far longer than a read block, with escapes throughout, come
// through whole; a member name is never held beyond the wanted name's
// length, and skipped values are never held at all.
TEST(JsonDocumentReader, LongValuesAcrossBlocks) {
  std::string value;
  std::string escaped;
  for (int i = 0; i < 300000; ++i) {
    value += "abcdefg\"\xC3\xA9";
    escaped += "abcdefg\\\"\\u00e9";
  }
  const std::string long_name(3 << 20, 'n');
  const std::string doc = "[\n{\"" + long_name + "\": \"skipped " + escaped + "\",\n \"text\": \"" +
                          escaped + "\"}\n]";
  for (const size_t block : {SIZE_MAX, size_t{4093}}) {
    const Records got = read(doc, block);
    EXPECT_EQ(got.result, ok);
    ASSERT_EQ(got.texts.size(), 1u);
    EXPECT_TRUE(got.texts[0] == value);
  }
}

TEST(JsonDocumentReader, SourceFailureIsReported) {
  const std::string doc = "[{\"text\": \"a\"},\n{\"text\": \"b\"}]";
  Strings texts;
  const JsonDocumentResult result = read_json_document_records(
      source_of(doc, 4, doc.find('\n')), "text",
      [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(result, JsonDocumentResult::read_failed);
  EXPECT_EQ(texts, Strings{"a"});
}

}  // namespace
