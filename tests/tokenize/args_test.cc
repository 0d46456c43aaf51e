#include "tokenize/args.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vornix::tokenize::Args;
using vornix::tokenize::parse_u64_arg;

TEST(Args, DefaultsAreTheDocumentedOnes) {
  const Args a;
  EXPECT_EQ(a.env_file, ".env");
  EXPECT_TRUE(a.data_glob.empty());
  EXPECT_TRUE(a.data_list.empty());
  EXPECT_TRUE(a.input_entries.empty());
  EXPECT_EQ(a.text_field, "text");
  EXPECT_EQ(a.tokenizer_path, "tokenizer.json");
  EXPECT_EQ(a.out_dir, "data/tokens");
  EXPECT_EQ(a.max_tokens_per_shard, 50000000u);
  EXPECT_EQ(a.encode_batch_size, 256u);
  EXPECT_EQ(a.min_chars, 1u);
  EXPECT_EQ(a.max_chars, 20000u);
  EXPECT_EQ(a.max_docs, 0u);
  EXPECT_TRUE(a.add_eos);
  EXPECT_EQ(a.eos_token, "<|endoftext|>");
  EXPECT_TRUE(a.bos_token.empty());
  EXPECT_EQ(a.progress_every, 10000u);
  EXPECT_EQ(a.threads, 0u);
  EXPECT_EQ(a.cache_max_entries, 50000u);
  EXPECT_EQ(a.max_memory_mb, 0u);
  EXPECT_FALSE(a.prescan_records);
  EXPECT_TRUE(a.resume);
}

TEST(Args, CountsAreReadByTheSharedStrictReader) {
  uint64_t v = 3;
  EXPECT_TRUE(parse_u64_arg("42", v));
  EXPECT_EQ(v, 42u);
  EXPECT_FALSE(parse_u64_arg("-1", v));
  EXPECT_EQ(v, 42u);
}

}  // namespace
