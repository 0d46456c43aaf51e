#include "tokenizer/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::FileSizeLimit;
using vornix_test::names_in;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

bool write_whole(const std::string& path, const std::string& bytes) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write(bytes);
  return out.commit();
}

TEST(OutputFile, ReplacesOnlyOnCommit) {
  TempDir dir;
  const std::string path = dir.file("out.json");
  write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    out.write("new");
    EXPECT_EQ(read_file(path), "old");  // nothing visible before commit
  }
  // Dropped without commit: the old file stays and no temporary is left.
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});

  const std::string big(3 << 20, 'z');  // several buffer flushes
  ASSERT_TRUE(write_whole(path, big));
  EXPECT_EQ(read_file(path), big);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  ASSERT_TRUE(write_whole(dir.file("fresh"), ""));
  EXPECT_EQ(read_file(dir.file("fresh")), "");
}

TEST(OutputFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("out.json");
  write_file(path, "good");
  bool ok = true;
  {
    const FileSizeLimit limit(4096);
    ok = write_whole(path, std::string(100000, 'x'));
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file(path), "good");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});
}

TEST(OutputFile, FollowsLinksAndWritesDevicesInPlace) {
  TempDir dir;
  write_file(dir.file("real"), "old");
  fs::create_symlink(dir.file("real"), dir.file("link"));
  ASSERT_TRUE(write_whole(dir.file("link"), "new"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(read_file(dir.file("real")), "new");

  ASSERT_TRUE(write_whole("/dev/null", "discarded"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(write_whole("/dev/full", "x"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(OutputFile, LongNamesStillGetATemporary) {
  TempDir dir;
  const std::string path = dir.file(std::string(250, 'n'));
  ASSERT_TRUE(write_whole(path, "x"));
  EXPECT_EQ(read_file(path), "x");
  EXPECT_EQ(names_in(dir).size(), 1u);
}

TEST(OutputFile, CommitWithoutOpenFails) {
  OutputFile out;
  out.write("x");
  EXPECT_FALSE(out.commit());
  TempDir dir;
  EXPECT_FALSE(out.open(dir.file("no/such/folder/file")));
  EXPECT_FALSE(out.commit());
}

}  // namespace

namespace {

TEST(OutputFile, TemporaryNamesParseBackToTheirTarget) {
  // The name of a live temporary, as the file system shows it.
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("chunk_00000003.cbk")));
  const std::vector<std::string> names = names_in(dir);
  ASSERT_EQ(names.size(), 1u);
  std::string target;
  ASSERT_TRUE(parse_output_temp_name(names[0], target)) << names[0];
  EXPECT_EQ(target, "chunk_00000003.cbk");

  struct Case {
    const char* name;
    const char* target;  // nullptr: not a temporary name
  } cases[] = {
      {"a.json.12.0.tmp", "a.json"},
      {"x.1.2.tmp", "x"},
      {"a.json.tmp", nullptr},
      {"a.json.12.tmp", nullptr},
      {"a.json.12.x.tmp", nullptr},
      {"a.json.1a.0.tmp", nullptr},
      {".12.0.tmp", nullptr},
      {".vornix.12.0.tmp", nullptr},  // the short form names no target
      {"a.json.12.0.tmpx", nullptr},
      {"a.json", nullptr},
  };
  for (const Case& c : cases) {
    std::string got = "unchanged";
    EXPECT_EQ(parse_output_temp_name(c.name, got), c.target != nullptr) << c.name;
    EXPECT_EQ(got, c.target != nullptr ? c.target : "unchanged") << c.name;
  }
}

}  // namespace
