#include "tokenize/args.h"

#include <gtest/gtest.h>

#include <cerrno>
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

TEST(ParseU64Arg, AcceptsWhatStrtoullReadsWhole) {
  const struct {
    std::string text;
    uint64_t want;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-0", 0},
      {"  42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"-1", UINT64_MAX},  // strtoull negates modulo 2^64
  };
  for (const auto& c : cases) {
    uint64_t v = 12345;
    EXPECT_TRUE(parse_u64_arg(c.text, v)) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(ParseU64Arg, RefusesAndLeavesValueUntouched) {
  const std::string cases[] = {
      "",       "7 ",      " ",         "-",   "+",  "abc", "7x", "0x10", "1.5",
      "18446744073709551616",  // 2^64: range error
      std::string("7\0" "8", 3),  // embedded NUL is a trailing character
  };
  for (const auto& text : cases) {
    uint64_t v = 12345;
    EXPECT_FALSE(parse_u64_arg(text, v)) << text;
    EXPECT_EQ(v, 12345u) << text;
  }
}

TEST(ParseU64Arg, KeepsErrnoUnlessTheConversionSetIt) {
  uint64_t v = 0;
  errno = EINVAL;
  EXPECT_TRUE(parse_u64_arg("5", v));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_FALSE(parse_u64_arg("99999999999999999999", v));
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace
