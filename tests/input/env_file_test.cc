/*
 * Tests the env-file readers: read_env_file turns KEY=VALUE lines into a map, read_env_settings
 * also records the line each key came from and warns of lines read otherwise than written, and
 * trim_copy strips surrounding whitespace. The second test checks that read_env_settings gives the
 * same values as read_env_file for every case, so warnings never change what a file sets.
 */
#include "input/env_file.h"

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace {

using Settings = std::unordered_map<std::string, std::string>;
using vornix_test::TempDir;
using vornix_test::write_file;

// Each case is one whole file and the full map it must give. Keys and values are trimmed, one pair
// of matching quotes is dropped after trimming, the split is at the first "=", a later line
// overwrites an earlier key, and comments, inline comments and "export" get no special reading.
// The byte-order mark is stripped only at the start of the file, so the mark on the second line
// stays part of the key.
TEST(ReadEnvFile, ParsesKeyValueLines) {
  struct Case {
    const char* what;
    std::string content;
    Settings expected;
  } cases[] = {
      {"byte-order mark on the first line", "\xEF\xBB\xBF" "A=1\n\xEF\xBB\xBF" "B=2\n",
       {{"A", "1"}, {"\xEF\xBB\xBF" "B", "2"}}},
      {"mark alone is too short to strip", "\xEF\xBB", {}},
      {"trimmed key and value", "  KEY  =  some value  \n", {{"KEY", "some value"}}},
      {"CR LF and a last line without LF", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"double quotes", "KEY=\"a b\"", {{"KEY", "a b"}}},
      {"single quotes", "KEY='x'", {{"KEY", "x"}}},
      {"mismatched quotes stay", "KEY=\"x'", {{"KEY", "\"x'"}}},
      {"two quotes only", "KEY=\"\"", {{"KEY", ""}}},
      {"one quote stays", "KEY=\"", {{"KEY", "\""}}},
      {"quotes after trimming", "KEY = ' padded ' ", {{"KEY", " padded "}}},
      {"split at the first =", "KEY=a=b\n=v", {{"KEY", "a=b"}, {"", "v"}}},
      {"comments and lines without =", "# KEY=v\n   # KEY=w\nKEY\n\n   \n", {}},
      {"no inline comments", "KEY=v # note", {{"KEY", "v # note"}}},
      {"no export keyword", "export KEY=v", {{"export KEY", "v"}}},
      {"later line wins", "A=1\nB=x\nA=2\n", {{"A", "2"}, {"B", "x"}}},
      {"empty value", "A=\n", {{"A", ""}}},
  };
  TempDir dir;
  const std::string path = dir.file(".env");
  // One path is rewritten for each case, so each read sees only that case's content.
  for (const Case& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(read_env_file(path), c.expected) << c.what;
  }
  // A missing file gives an empty map, not a failure.
  EXPECT_TRUE(read_env_file(dir.file("missing.env")).empty());
}

// Lines the reader takes other than their writer likely meant are read as
// the format says, and each gets one warning naming the file, the line and
// what it holds; the lines a reader may rely on get none.
TEST(ReadEnvSettings, WarnsOfLinesReadOtherThanWritten) {
  TempDir dir;
  const std::string path = dir.file("my.env");
  struct Case {
    std::string line;         // written as the second line, after a clean one
    std::vector<std::string> warned;  // parts of the one warning, or none
  } cases[] = {
      {"export DATA_PATH=x", {"\"export DATA_PATH=x\"", "\"export DATA_PATH\"",
                              "without \"export\""}},
      {"DATA_PATH x.jsonl", {"\"DATA_PATH x.jsonl\"", "not KEY=VALUE"}},
      {"DATA PATH=x", {"\"DATA PATH\"", "blank"}},
      {"=x", {"\"=x\"", "no key"}},
      {"TRAINER=\"bpe", {"TRAINER", "\"bpe", "quote"}},
      {"UNK_TOKEN='<unk>\"", {"UNK_TOKEN", "'<unk>\"", "quote"}},
      {"TRAINER=bpe # comment", {"TRAINER", "bpe # comment", "comment"}},
      {"OUTPUT_JSON=t.json\t# out", {"OUTPUT_JSON", "comment"}},
      {"DATA_PATH=\"a # b\"", {}},  // quoted: the writer meant the "#"
      {"DATA_URL_LIST=https://h/l.txt#part", {}},
      {"# export DATA_PATH=x", {}},
      {"KEY='x'", {}},
      {"KEY=", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Each file opens with a byte-order mark and a CR LF line, so the line checks below show that
    // neither throws off the count.
    write_file(path, "\xEF\xBB\xBF" "A=1\r\n" + c.line + "\n");
    const EnvFile file = read_env_settings(path);
    EXPECT_EQ(file.values, read_env_file(path)) << c.line;
    EXPECT_EQ(file.lines.at("A"), 1u);
    if (c.warned.empty()) {
      EXPECT_TRUE(file.warnings.empty()) << c.line << ": " << file.warnings.front().text;
      continue;
    }
    ASSERT_EQ(file.warnings.size(), 1u) << c.line;
    const EnvWarning& warning = file.warnings[0];
    EXPECT_EQ(warning.line, 2u);
    // rfind from position 0 tests that the text begins with "path:2: ".
    EXPECT_EQ(warning.text.rfind(path + ":2: ", 0), 0u) << warning.text;
    for (const std::string& part : c.warned) {
      EXPECT_NE(warning.text.find(part), std::string::npos) << warning.text << "\nlacks " << part;
    }
  }
  write_file(path, "A=1\nA=2\n\nB=3");
  const EnvFile file = read_env_settings(path);
  EXPECT_EQ(file.lines, (std::unordered_map<std::string, uint64_t>{{"A", 2}, {"B", 4}}));
  EXPECT_EQ(env_value_place(file, "B"), path + ":4");
  EXPECT_TRUE(read_env_settings(dir.file("missing.env")).warnings.empty());
}

// Only space, tab, LF, VT, FF and CR are removed, and only at the ends: the inner space stays, and
// the last case shows that other bytes are not taken as whitespace.
TEST(TrimCopy, StripsTheSixWhitespaceBytes) {
  EXPECT_EQ(trim_copy(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(trim_copy(" \t "), "");
  EXPECT_EQ(trim_copy(""), "");
  EXPECT_EQ(trim_copy("\xC2\xA0x"), "\xC2\xA0x");
}

}  // namespace
