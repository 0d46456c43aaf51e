/*
 * Checks that a chunk's file name is "chunk_", the id zero-padded to at least eight digits, then
 * ".cbk", joined to chunk_dir with a "/". Parsing is the exact inverse and refuses every other
 * spelling, leaving its output untouched.
 */
#include "train/chunk_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config.h"

namespace {

TEST(ChunkNames, BuiltFromTheFolderAndId) {
  Config config;
  EXPECT_EQ(chunk_path_for_id(config, 0), "artifacts/bpe/chunks/chunk_00000000.cbk");
  config.chunk_dir = "out";
  EXPECT_EQ(chunk_path_for_id(config, 7), "out/chunk_00000007.cbk");
  EXPECT_EQ(chunk_path_for_id(config, 123456789), "out/chunk_123456789.cbk");
  config.chunk_dir = "out/";
  // A trailing slash is not trimmed, so the separator doubles.
  EXPECT_EQ(chunk_path_for_id(config, 7), "out//chunk_00000007.cbk");
  EXPECT_EQ(chunk_file_name(18446744073709551615u), "chunk_18446744073709551615.cbk");
}

TEST(ChunkNames, ParseIsTheExactInverse) {
  for (uint64_t id : {uint64_t{0}, uint64_t{7}, uint64_t{99999999}, uint64_t{100000000},
                      uint64_t{123456789}, uint64_t{18446744073709551615u}}) {
    // Starting at 1 proves that the id 0 case is really written.
    uint64_t parsed = 1;
    ASSERT_TRUE(parse_chunk_file_name(chunk_file_name(id), parsed)) << id;
    EXPECT_EQ(parsed, id);
  }
  const std::vector<std::string> refused = {
      "",
      "chunk_0000007.cbk",              // seven digits
      "chunk_000000007.cbk",            // padded past eight
      "chunk_00000007.cbk.1234.0.tmp",  // a writer's temporary file
      "chunk_00000007.cb",
      "Chunk_00000007.cbk",
      "chunk_0000000a.cbk",
      "chunk_+0000007.cbk",
      "chunk_18446744073709551616.cbk",  // one past the largest id
      "xchunk_00000007.cbk",
      "chunk_00000007.cbkx",
  };
  for (const std::string& name : refused) {
    // 42 must survive each refused name, so a failed parse never touches the output.
    uint64_t id = 42;
    EXPECT_FALSE(parse_chunk_file_name(name, id)) << name;
    EXPECT_EQ(id, 42u);
  }
}

}  // namespace
