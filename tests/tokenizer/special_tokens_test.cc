/*
 * Checks that make_special_tokens returns the configured special_tokens in order and appends
 * unk_token when it is not already among them.
 */
#include "tokenizer/special_tokens.h"

#include <gtest/gtest.h>

#include "base/config.h"

namespace {

using Strings = std::vector<std::string>;

// Matching is exact, so "UNK" does not cover "unk". Duplicates in the list are kept. An empty
// unk_token is appended unless an empty entry is already present.
TEST(MakeSpecialTokens, AppendsUnknownTokenWhenMissing) {
  struct Case {
    Strings specials;
    std::string unk;
    Strings expected;
  } cases[] = {
      {{"<|endoftext|>"}, "<|endoftext|>", {"<|endoftext|>"}},
      {{}, "<unk>", {"<unk>"}},
      {{"a", "b"}, "c", {"a", "b", "c"}},
      {{"a", "b"}, "a", {"a", "b"}},
      {{"a"}, "", {"a", ""}},
      {{"", "a"}, "", {"", "a"}},
      {{"a", "a"}, "b", {"a", "a", "b"}},
      {{"UNK"}, "unk", {"UNK", "unk"}},
  };
  for (const Case& c : cases) {
    Config config;
    config.special_tokens = c.specials;
    config.unk_token = c.unk;
    EXPECT_EQ(make_special_tokens(config), c.expected);
  }
}

}  // namespace
