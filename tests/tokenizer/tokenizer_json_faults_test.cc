// Files the reader refuses say why: what was expected and at which byte
// (counted from 0), or which field has a value of the wrong kind.

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"
#include "tokenizer/tokenizer_encoder.h"

namespace {

using vornix::tokenize::TokenizerEncoder;
using vornix_test::TempDir;
using vornix_test::write_file;

const std::string kGood = R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2},"merges":["a b"]}})";

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// kGood with `members` (each followed by a comma) as its first members.
std::string with_first(const std::string& members) { return "{" + members + "," + kGood.substr(1); }

// kGood's model with `member` (followed by a comma) as its first member.
std::string with_model_first(const std::string& member) {
  return R"({"model":{)" + member + "," + kGood.substr(10);
}

TEST(TokenizerJsonFaults, EachRefusalSaysWhatWasExpectedAndWhere) {
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"cut after a key", kGood.substr(0, 30), "expected ':' at byte 30, found the end of the file"},
      {"cut after a value", kGood.substr(0, 37), "expected ',' or '}' at byte 37, found the end of the file"},
      {"cut inside a string", kGood.substr(0, 26), "unterminated string at byte 23"},
      {"cut inside an escape", R"({"x":"\u12)", "invalid \\u escape at byte 6"},
      {"cut before the first key", "{ ", "expected a string key or '}' at byte 2, found the end of the file"},
      {"white space only", " \n ", "expected '{' at byte 3, found the end of the file"},
      {"byte-order mark", "\xEF\xBB\xBF" + kGood, "expected '{' at byte 0, found a byte-order mark"},
      {"line comment", "{// a note\n" + kGood.substr(1),
       "expected a string key or '}' at byte 1, found '/' (JSON has no comments)"},
      {"block comment after a member", R"({"x":1 /* a note */,)" + kGood.substr(1),
       "expected ',' or '}' at byte 7, found '/' (JSON has no comments)"},
      {"top-level array", "[" + kGood + "]", "expected '{' at byte 0, found '['"},
      {"top-level number", "5", "expected '{' at byte 0, found '5'"},
      {"members without a comma", R"({"x":1 "y":2})", "expected ',' or '}' at byte 7, found '\"'"},
      {"elements without a comma", R"({"x":[1 2]})", "expected ',' or ']' at byte 8, found '2'"},
      {"a key that is no string", "{x:1}", "expected a string key or '}' at byte 1, found 'x'"},
      {"a broken literal", R"({"x":nul})", "expected a value at byte 5, found 'n'"},
      {"a control byte", "{\"x\":\x01}", "expected a value at byte 5, found byte 0x01"},
      {"added tokens as an object", with_first(R"("added_tokens": {})"), "\"added_tokens\" must be a list"},
      {"model as a list", R"({"model":[1]})", "\"model\" must be an object"},
      {"unk_token a number", with_model_first(R"("unk_token": 5)"), "model \"unk_token\" must be a string or null"},
      {"type a number", with_model_first(R"("type": 5)"), "model \"type\" must be a string"},
      {"an added token's content a number", with_first(R"("added_tokens":[{"id":0,"content":5}])"),
       "a value of the wrong kind at byte 35"},
      {"no tokens", R"({"model":{"type":"BPE","vocab":{},"merges":[]}})", "no tokens in the model vocab or added_tokens"},
      {"no model", "{}", "file without \"model\""},
      {"a control byte in a string", "{\"model\":{\"type\":\"B\x01PE\"}}",
       "unescaped control character U+0001 in a string at byte 19"},
      {"an unknown top-level key after the model", kGood.substr(0, kGood.size() - 1) + R"(,"extra":null})",
       "unknown top-level key \"extra\""},
      {"decoder a list", with_first(R"("decoder":[1])"), "\"decoder\" must be an object or null"},
      // A section read whole nests at most 64 levels, a skipped value at most
      // 400: deeper is refused where the limit is passed, never recursed into.
      {"section 200 deep", with_first(R"("normalizer":)" + nested(200)), "nesting deeper than 64 levels at byte 78"},
      {"section a million deep", with_first(R"("normalizer":)" + nested(1000000)),
       "nesting deeper than 400 levels at byte 414"},
      {"skipped value 1000 deep", with_first(R"("x":)" + nested(1000)), "nesting deeper than 400 levels at byte 405"},
      {"skipped value a million deep", with_first(R"("x":)" + nested(1000000)),
       "nesting deeper than 400 levels at byte 405"},
      {"objects a million deep", with_first(R"("x":)" + repeated(R"({"a":)", 1000000)),
       "nesting deeper than 400 levels at byte 2005"},
  };
  TempDir dir;
  const std::string path = dir.file("tokenizer.json");
  for (const Case& c : cases) {
    write_file(path, c.content);
    TokenizerEncoder enc;
    std::string err;
    EXPECT_FALSE(enc.load(path, err)) << c.name;
    EXPECT_EQ(err, "failed to parse tokenizer.json: " + c.reason + ": " + path) << c.name;
  }
}

TEST(TokenizerJsonFaults, AcceptedFormsStillLoad) {
  // What the reader has always taken: commas before closing brackets, a
  // skipped value 300 deep (in the model, which skips the keys it does not
  // know, as the library does), sections of null and of an object.
  const std::string accepted[] = {
      R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2,},"merges":["a b",],},})",
      with_model_first(R"("x":)" + nested(300)),
      with_first(R"("normalizer":null,"pre_tokenizer":{"type":"ByteLevel","use_regex":true})"),
  };
  TempDir dir;
  const std::string path = dir.file("tokenizer.json");
  for (const std::string& content : accepted) {
    write_file(path, content);
    TokenizerEncoder enc;
    std::string err;
    EXPECT_TRUE(enc.load(path, err)) << content.substr(0, 200) << ": " << err;
  }
}

TEST(TokenizerJsonFaults, AnEmptyFileSaysSo) {
  TempDir dir;
  const std::string path = dir.file("tokenizer.json");
  write_file(path, "");
  TokenizerEncoder enc;
  std::string err;
  EXPECT_FALSE(enc.load(path, err));
  EXPECT_EQ(err, "tokenizer file is empty: " + path);
}

}  // namespace
