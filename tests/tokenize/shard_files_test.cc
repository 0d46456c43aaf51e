/*
 * Checks the shard-file naming and byte helpers. Names are built as train_ plus a zero-padded
 * index and parsed back only from plain digits. The element width is chosen from the largest id
 * the shards can hold, and ids are packed little-endian at that width. A folder listing keeps only
 * shard-named files, skips a directory with such a name, and sorts them by index. The parse test
 * seeds its out-parameter with 12345 so that a rejected name is shown to leave it untouched, and
 * the listing tests build real files in a TempDir, so sizes come from the disk.
 */
#include "tokenize/shard_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

using namespace vornix::tokenize;
using vornix_test::TempDir;
using vornix_test::write_file;

// Padding is a minimum width, not a cap: 1000000 has seven digits and is written in full, and the
// name for kMaxShardIndex keeps all of its digits.
TEST(ShardNames, BuiltZeroPaddedToSixDigits) {
  EXPECT_EQ(shard_file_name(0), "train_000000.bin");
  EXPECT_EQ(shard_file_name(42), "train_000042.bin");
  EXPECT_EQ(shard_file_name(999999), "train_999999.bin");
  EXPECT_EQ(shard_file_name(1000000), "train_1000000.bin");
  EXPECT_EQ(shard_file_name(kMaxShardIndex), "train_18446744073709551614.bin");
}

TEST(ShardNames, ParsedFromDigitsOnly) {
  const struct {
    const char* name;
    bool ok;
    uint64_t index;
  } cases[] = {
      {"train_000000.bin", true, 0},
      {"train_7.bin", true, 7},
      {"train_000007.bin", true, 7},
      {"train_1000000.bin", true, 1000000},
      {"train_18446744073709551614.bin", true, kMaxShardIndex},
      // No room for a next index, or beyond 64 bits.
      {"train_18446744073709551615.bin", false, 0},
      {"train_99999999999999999999.bin", false, 0},
      // Signs, blanks and other bytes that a number parser would take.
      {"train_-1.bin", false, 0},
      {"train_+1.bin", false, 0},
      {"train_ 1.bin", false, 0},
      {"train_1 .bin", false, 0},
      {"train_0x10.bin", false, 0},
      {"train_.bin", false, 0},
      {"train_abc.bin", false, 0},
      {"train_000001.bin.tmp", false, 0},
      {"eval_000001.bin", false, 0},
      {"train_000001.BIN", false, 0},
  };
  // Every case starts from the same sentinel, so a rejected name that still wrote a value would
  // show up as an index other than 12345.
  for (const auto& c : cases) {
    uint64_t index = 12345;
    EXPECT_EQ(parse_shard_file_name(c.name, index), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(index, c.index) << c.name;
    } else {
      EXPECT_EQ(index, 12345u) << c.name;
    }
  }
}

// The round trip crosses the padding boundary (999999 to 1000000) and reaches kMaxShardIndex:
// whatever shard_file_name builds, parse_shard_file_name must accept and map back to the same
// index.
TEST(ShardNames, EveryBuiltNameParsesBack) {
  for (const uint64_t i : {uint64_t{0}, uint64_t{5}, uint64_t{999999}, uint64_t{1000000},
                           uint64_t{123456789012}, kMaxShardIndex}) {
    uint64_t back = 0;
    ASSERT_TRUE(parse_shard_file_name(shard_file_name(i), back)) << i;
    EXPECT_EQ(back, i);
  }
}

// The width follows the largest id the shards can hold: id_limit - 1 for ordinary ids, and bos or
// eos when they are larger; -1 adds nothing. For example 65536 ids give 65535, which fits two
// bytes, while 65537 give 65536 and need four; a bos of 70000 forces four bytes even with only
// 1000 ids, and id_limit 0 with no framing still gets two.
TEST(ShardWidth, FollowsTheLargestIdIncludingFraming) {
  const struct {
    uint64_t id_limit;
    int64_t bos, eos;
    uint32_t want;
  } cases[] = {
      {0, -1, -1, 2},          {65535, -1, -1, 2},     {65536, -1, -1, 2},  // largest id 65535
      {65537, -1, -1, 4},      {65536, -1, 65535, 2},  {1000, 70000, -1, 4},
      {1000, -1, 65536, 4},    {200000, 0, 0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shard_dtype_bytes(c.id_limit, c.bos, c.eos), c.want)
        << c.id_limit << " " << c.bos << " " << c.eos;
  }
  EXPECT_EQ(shard_dtype_name(2), "uint16");
  EXPECT_EQ(shard_dtype_name(4), "uint32");
}

// 258 is 0x0102, so its two bytes come out 02 01; at four bytes 65536 becomes 00 00 01 00 and
// 0x01020304 becomes 04 03 02 01, low byte first.
TEST(ShardElements, LittleEndianOfTheChosenWidth) {
  std::string out;
  std::string err;
  const std::vector<uint32_t> ids = {1, 65535, 258};
  ASSERT_TRUE(append_shard_elements(ids.data(), ids.size(), 2, out, err));
  EXPECT_EQ(out, std::string("\x01\x00\xff\xff\x02\x01", 6));
  out.clear();
  const std::vector<uint32_t> wide = {65536, 0x01020304};
  ASSERT_TRUE(append_shard_elements(wide.data(), wide.size(), 4, out, err));
  EXPECT_EQ(out, std::string("\x00\x00\x01\x00\x04\x03\x02\x01", 8));
}

// The 65536 sits after an id that would fit, and the prefix "ab" must survive: a failed call
// leaves out exactly as it was, so no half batch lingers for either a too-large id or an
// unsupported width.
TEST(ShardElements, OverflowAndBadWidthKeepTheBufferAsItWas) {
  std::string out = "ab";
  std::string err;
  const std::vector<uint32_t> ids = {1, 65536, 2};
  EXPECT_FALSE(append_shard_elements(ids.data(), ids.size(), 2, out, err));
  EXPECT_EQ(err, "token id overflow for uint16 shards");
  EXPECT_EQ(out, "ab");
  EXPECT_FALSE(append_shard_elements(ids.data(), ids.size(), 3, out, err));
  EXPECT_EQ(err, "unsupported dtype bytes");
  EXPECT_EQ(out, "ab");
}

// Three names parse and are files; the directory named train_000002.bin is skipped and every other
// name fails the parser. Entries come back ordered by index with each file's size in bytes (0 for
// the empty shard 0, 4 for "abcd"), and the path keeps the name as spelt on disk, unpadded
// train_10.bin included.
TEST(ShardListing, SortedByIndexOtherNamesLeftOut) {
  TempDir dir;
  write_file(dir.file("train_000004.bin"), "abcd");
  write_file(dir.file("train_10.bin"), "ab");
  write_file(dir.file("train_000000.bin"), "");
  for (const char* other : {"train_-1.bin", "train_.bin", "train_abc.bin", "train_000001.bin.tmp",
                            "eval_000001.bin", "notes.bin", "train_000003.txt"}) {
    write_file(dir.file(other), "zz");
  }
  std::filesystem::create_directory(dir.path() / "train_000002.bin");
  std::vector<ShardFile> files;
  std::string err;
  ASSERT_TRUE(list_shard_files(dir.path(), files, err)) << err;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].index, 0u);
  EXPECT_EQ(files[0].size, 0u);
  EXPECT_EQ(files[1].index, 4u);
  EXPECT_EQ(files[1].size, 4u);
  EXPECT_EQ(files[2].index, 10u);
  EXPECT_EQ(files[2].path.filename(), "train_10.bin");
}

// train_7.bin and train_000007.bin both parse to index 7, so the listing fails instead of picking
// one; the missing folder gives an error naming the exact path asked for.
TEST(ShardListing, TwoFilesForOneIndexAndMissingFolderFail) {
  TempDir dir;
  write_file(dir.file("train_7.bin"), "ab");
  write_file(dir.file("train_000007.bin"), "ab");
  std::vector<ShardFile> files;
  std::string err;
  EXPECT_FALSE(list_shard_files(dir.path(), files, err));
  EXPECT_NE(err.find("shard index used by two files: "), std::string::npos) << err;
  EXPECT_FALSE(list_shard_files(dir.path() / "absent", files, err));
  EXPECT_EQ(err, "failed to list shard dir: " + (dir.path() / "absent").string());
}

}  // namespace
