/*
 * Checks the text that write_meta_json produces, the escaping of its strings, how it prints absent
 * values, what a failed write leaves behind, the removal of a stale file by
 * remove_stale_meta_json, and the format of now_string. Each test in the fixture writes into one
 * temporary folder through a helper that keeps the run counters fixed, so only the arguments,
 * inputs, shards and token ids change from test to test.
 */
#include "tokenize/meta_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// The file without its first key line, whose time changes; that line is
// checked for its form and returned through `created_at`.
std::string without_created_at(const std::string& text, std::string& created_at) {
  // This relies on the created_at line standing second, right after the opening "{". The cut takes
  // that line with its newline, so the rest joins cleanly.
  const size_t begin = text.find('\n') + 1;
  const size_t end = text.find('\n', begin) + 1;
  created_at = text.substr(begin, end - begin);
  return text.substr(0, begin) + text.substr(end);
}

class MetaJsonTest : public ::testing::Test {
 protected:
  bool write(const Args& a, const std::vector<std::string>& inputs,
             const std::vector<ShardInfo>& shards, int64_t eos_id, int64_t bos_id,
             const std::string& data_glob = "", const std::string& data_list = "") {
    // The helper always passes vocab_size 50257, dtype "uint16", num_docs 3, num_skipped 1,
    // total_tokens 42 and num_reused_files 1. That is why the expected text below shows those
    // numbers.
    return write_meta_json(path, a, data_glob, data_list, inputs, 50257, "uint16", eos_id, bos_id,
                           3, 1, 42, shards, 1, err);
  }

  TempDir dir;
  std::string path = dir.file("meta.json");
  std::string err;
};

TEST_F(MetaJsonTest, SmallRunByteForByte) {
  Args a;
  a.tokenizer_path = "tok/tokenizer.json";
  a.max_tokens_per_shard = 40;
  // The user:pw part is dropped from both web addresses in the output. An eos_id of 0 is printed
  // as 0, while a bos_id of -1 prints as null. An empty data_glob prints as "", whereas an empty
  // data_list prints as null in the next test.
  ASSERT_TRUE(write(a, {"data/a.jsonl", "https://user:pw@host/b.jsonl.gz"},
                    {{"train_000000.bin", 40}, {"train_000001.bin", 2}}, 0, -1, "",
                    "https://user:pw@host/list.txt"))
      << err;
  std::string created_at;
  const std::string body = without_created_at(read_file(path), created_at);
  EXPECT_TRUE(std::regex_match(created_at, std::regex("  \"created_at\": \"\\d{4}-\\d\\d-\\d\\d "
                                                      "\\d\\d:\\d\\d:\\d\\d\",\n")))
      << created_at;
  EXPECT_EQ(body,
            "{\n"
            "  \"tokenizer_path\": \"tok/tokenizer.json\",\n"
            "  \"text_field\": \"text\",\n"
            "  \"data_glob\": \"\",\n"
            "  \"data_list\": \"https://host/list.txt\",\n"
            "  \"num_input_files\": 2,\n"
            "  \"input_files\": [\n"
            "    \"data/a.jsonl\",\n"
            "    \"https://host/b.jsonl.gz\"\n"
            "  ],\n"
            "  \"vocab_size\": 50257,\n"
            "  \"dtype\": \"uint16\",\n"
            "  \"add_eos\": true,\n"
            "  \"eos_token\": \"<|endoftext|>\",\n"
            "  \"eos_id\": 0,\n"
            "  \"bos_token\": null,\n"
            "  \"bos_id\": null,\n"
            "  \"max_tokens_per_shard\": 40,\n"
            "  \"max_memory_mb\": 0,\n"
            "  \"num_docs\": 3,\n"
            "  \"num_skipped\": 1,\n"
            "  \"total_tokens\": 42,\n"
            "  \"shards\": [\n"
            "    {\"file\": \"train_000000.bin\", \"num_tokens\": 40},\n"
            "    {\"file\": \"train_000001.bin\", \"num_tokens\": 2}\n"
            "  ],\n"
            "  \"num_reused_files\": 1,\n"
            "  \"layout\": {\"shards\": \"shards\", \"completed\": \"cache/completed.list\", "
            "\"document_stream\": \"concatenated\", \"doc_boundary\": \"eos_token\"}\n"
            "}\n");
}

// A negative id prints null even with add_eos true. With add_eos false, the eos token and id both
// print null although a token is set. In both cases doc_boundary is "none", against "eos_token" in
// the run above with eos_id 0.
TEST_F(MetaJsonTest, FramingAndAbsentValues) {
  const struct {
    bool add_eos;
    const char* eos_token;
    int64_t eos_id;
    const char* bos_token;
    int64_t bos_id;
    const char* want_lines;
  } cases[] = {
      {true, "", -1, "", -1,
       "\"add_eos\": true,\n  \"eos_token\": null,\n  \"eos_id\": null,\n  \"bos_token\": null,\n"
       "  \"bos_id\": null,"},
      {false, "<|endoftext|>", -1, "<s>", 1,
       "\"add_eos\": false,\n  \"eos_token\": null,\n  \"eos_id\": null,\n  \"bos_token\": "
       "\"<s>\",\n  \"bos_id\": 1,"},
  };
  for (const auto& c : cases) {
    Args a;
    a.add_eos = c.add_eos;
    a.eos_token = c.eos_token;
    a.bos_token = c.bos_token;
    ASSERT_TRUE(write(a, {"x.jsonl"}, {{"train_000000.bin", 7}}, c.eos_id, c.bos_id, "d/*.jsonl"));
    const std::string text = read_file(path);
    EXPECT_NE(text.find(c.want_lines), std::string::npos) << text;
    EXPECT_NE(text.find("\"doc_boundary\": \"none\"}\n}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"data_glob\": \"d/*.jsonl\",\n  \"data_list\": null,\n"),
              std::string::npos);
    EXPECT_NE(text.find("  \"input_files\": [\n    \"x.jsonl\"\n  ],\n"), std::string::npos);
  }
}

TEST_F(MetaJsonTest, StringsAreEscapedBytesAboveAsciiPass) {
  Args a;
  a.tokenizer_path = "t\"o\\k\x01.json";
  a.text_field = "caf\xc3\xa9\n";
  ASSERT_TRUE(write(a, {}, {{"train_000000.bin", 0}}, 0, -1));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\"tokenizer_path\": \"t\\\"o\\\\k\\u0001.json\","), std::string::npos);
  EXPECT_NE(text.find("\"text_field\": \"caf\xc3\xa9\\n\","), std::string::npos);
  EXPECT_NE(text.find("  \"input_files\": [\n  ],\n"), std::string::npos);
}

// A reader sees either no "meta.json" or a whole one, never a part.
TEST_F(MetaJsonTest, FailedWriteLeavesTheOldFileAndStaleOnesAreRemoved) {
  write_file(path, "old");
  Args a;
  // The target's folder does not exist, so the write fails. The file already at `path` keeps its
  // content.
  EXPECT_FALSE(write_meta_json(dir.file("missing/meta.json"), a, "", "", {}, 1, "uint16", -1, -1,
                               0, 0, 0, {}, 0, err));
  EXPECT_EQ(err, "failed to write meta.json: " + dir.file("missing/meta.json") +
                     ": No such file or directory");
  EXPECT_EQ(read_file(path), "old");
  ASSERT_TRUE(remove_stale_meta_json(path, err)) << err;
  EXPECT_FALSE(fs::exists(path));
  // Calling it again when no file is there still succeeds.
  EXPECT_TRUE(remove_stale_meta_json(path, err));  // none is fine
  // The folder must now be empty: the failed write left no temporary file, and the old file has
  // been removed.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// Only the form is checked: a four-digit year, then two digits each for month, day, hour, minute
// and second.
TEST(NowString, LocalTimeToTheSecond) {
  EXPECT_TRUE(std::regex_match(vornix::tokenize::detail::now_string(),
                               std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
}

}  // namespace
