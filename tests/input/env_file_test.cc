#include "input/env_file.h"

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace {

using Settings = std::unordered_map<std::string, std::string>;
using vornix_test::TempDir;
using vornix_test::write_file;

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
  for (const Case& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(read_env_file(path), c.expected) << c.what;
  }
  EXPECT_TRUE(read_env_file(dir.file("missing.env")).empty());
}

TEST(TrimCopy, StripsTheSixWhitespaceBytes) {
  EXPECT_EQ(trim_copy(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(trim_copy(" \t "), "");
  EXPECT_EQ(trim_copy(""), "");
  EXPECT_EQ(trim_copy("\xC2\xA0x"), "\xC2\xA0x");
}

}  // namespace
