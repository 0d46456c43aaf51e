/*
 * Checks the byte-level tokenizer writers by exact file content. tokenizer.json is compared with a
 * whole document built by byte_level_file and added, and vocab.json and merges.txt with literal
 * strings. Vocab ids follow list positions, and JSON escaping is checked for quotes, backslashes,
 * newlines and a control byte. Empty inputs still give complete files, and paths that cannot be
 * written make each writer return false.
 */
#include "tokenizer/byte_level_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/config.h"
#include "support/test_files.h"

namespace {

using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// The Split expression as it stands in the file (JSON-escaped).
const std::string kWs =
    R"(\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{180E}\\x{2000}-\\x{200A}\\x{2028}-\\x{2029}\\x{202F}\\x{205F}\\x{3000})";
// Either optional whitespace followed by a run of non-whitespace, or a run made only of
// whitespace; kWs is pasted inside both character classes.
const std::string kSplitRegexJson = "[" + kWs + "]*[^" + kWs + "]+|[" + kWs + "]+";

// One added_tokens entry. content_json is inserted as given, so callers pass it already escaped;
// only id and content vary, and the flags are fixed with special true.
std::string added(int id, const std::string& content_json) {
  return "{\"id\":" + std::to_string(id) + ",\"content\":\"" + content_json +
         "\",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,"
         "\"special\":true}";
}

// The whole expected tokenizer.json, with fixed pre-tokenizer, decoder and BPE settings. The four
// arguments are pasted raw, so they must already be JSON text.
std::string byte_level_file(const std::string& added_tokens, const std::string& unk_json,
                            const std::string& vocab, const std::string& merges) {
  return R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)" + added_tokens +
         R"(],"normalizer":null,"pre_tokenizer":{"type":"Sequence","pretokenizers":[)"
         R"({"type":"Split","pattern":{"Regex":")" +
         kSplitRegexJson +
         R"("},"behavior":"Isolated","invert":false},)"
         R"({"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true,"use_regex":false}]},)"
         R"("post_processor":null,"decoder":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true},)"
         R"("model":{"type":"BPE","dropout":null,"unk_token":")" +
         unk_json +
         R"(","continuing_subword_prefix":"","end_of_word_suffix":"","fuse_unk":false,"vocab":{)" +
         vocab + "},\"merges\":[" + merges + "]}}";
}

TEST(ByteLevelFiles, GoldenBytes) {
  TempDir dir;
  Config config;
  config.special_tokens = {"<|endoftext|>", "<p\"ad>"};
  config.unk_token = "<unk>";  // not a special token: no added-token entry
  // The list holds a quote, a backslash, a control byte with a newline, a space, and the same
  // entry twice (at 5 and 7).
  const std::vector<std::string> vocab = {"<|endoftext|>", "<p\"ad>", "<unk>", "a\\b",
                                          "\x01\n", "\xC4\xA0the", "x y", "\xC4\xA0the"};
  const std::vector<std::string> merges = {"\xC4\xA0 the", "\"q \\", "line\nfeed x"};
  ASSERT_TRUE(write_tokenizer_json(dir.file("tokenizer.json"), config, vocab, merges));
  ASSERT_TRUE(write_vocab_json(dir.file("vocab.json"), vocab));
  ASSERT_TRUE(write_merges_txt(dir.file("merges.txt"), merges));

  const std::string vocab_json =
      R"("<|endoftext|>":0,"<p\"ad>":1,"<unk>":2,"a\\b":3,"\u0001\n":4,)"
      "\"\xC4\xA0the\":5,\"x y\":6,\"\xC4\xA0the\":7";
  EXPECT_EQ(read_file(dir.file("tokenizer.json")),
            byte_level_file(added(0, "<|endoftext|>") + "," + added(1, R"(<p\"ad>)"), "<unk>",
                            vocab_json,
                            "\"\xC4\xA0 the\"," R"("\"q \\","line\nfeed x")"));
  EXPECT_EQ(read_file(dir.file("vocab.json")), "{" + vocab_json + "}");
  // merges.txt gets the version header, then each merge raw on its own line, so the merge holding
  // a newline spans two lines there, unescaped.
  EXPECT_EQ(read_file(dir.file("merges.txt")),
            "#version: 0.2\n\xC4\xA0 the\n\"q \\\nline\nfeed x\n");
}

TEST(ByteLevelFiles, EmptyInputs) {
  TempDir dir;
  Config config;
  config.special_tokens = {};
  config.unk_token = "";
  ASSERT_TRUE(write_tokenizer_json(dir.file("tokenizer.json"), config, {}, {}));
  ASSERT_TRUE(write_vocab_json(dir.file("vocab.json"), {}));
  ASSERT_TRUE(write_merges_txt(dir.file("merges.txt"), {}));
  // Empty lists and an empty unk_token still produce the full skeleton; only the four varying
  // parts are empty.
  EXPECT_EQ(read_file(dir.file("tokenizer.json")), byte_level_file("", "", "", ""));
  EXPECT_EQ(read_file(dir.file("vocab.json")), "{}");
  EXPECT_EQ(read_file(dir.file("merges.txt")), "#version: 0.2\n");
}

TEST(ByteLevelFiles, FailuresAreReported) {
  TempDir dir;
  write_file(dir.file("plain"), "x");
  const std::string unwritable[] = {
      dir.file("missing/tokenizer.json"),  // no folder is created
      dir.file("plain/tokenizer.json"),    // parent is a regular file
      "/dev/full",                         // every write fails
      "",
  };
  const Config config;
  const std::vector<std::string> vocab = {"<|endoftext|>", "a"};
  for (const std::string& path : unwritable) {
    // Each of the three writers must return false for every path in the list.
    EXPECT_FALSE(write_tokenizer_json(path, config, vocab, {"a a"})) << path;
    EXPECT_FALSE(write_vocab_json(path, vocab)) << path;
    EXPECT_FALSE(write_merges_txt(path, {"a a"})) << path;
  }
  // The writers do not create missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
