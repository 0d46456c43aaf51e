/*
 * Checks that calc_pair_target_vocab returns vocab_size minus the special count, never below the
 * base symbol count. It also checks that append_symbols_to_vocab replaces the vocab with the
 * specials followed by the symbols, dropping symbols already present.
 */
#include "training/vocab_assembly.h"

#include <gtest/gtest.h>

#include "base/config.h"

TEST(CalcPairTargetVocab, TargetIsRoomLeftButNeverBelowBase) {
  struct Case {
    uint64_t vocab_size, base, specials, want;
  };
  // Small vocab sizes, including 0 and 1, fall back to base rather than wrapping below zero; {3,
  // 0, 2} gives 3 - 2 = 1.
  const Case cases[] = {
      {1000, 256, 1, 999}, {300, 256, 1, 299}, {200, 256, 1, 256},
      {1, 256, 1, 256},    {0, 256, 1, 256},   {0, 5, 0, 5},
      {3, 0, 2, 1},        {UINT64_MAX, 256, 1, UINT64_MAX - 1},
  };
  for (const Case& c : cases) {
    Config config;
    config.vocab_size = c.vocab_size;
    EXPECT_EQ(calc_pair_target_vocab(config, c.base, c.specials), c.want)
        << "vocab_size " << c.vocab_size << " base " << c.base << " specials " << c.specials;
  }
}

TEST(AppendSymbolsToVocab, SpecialsFirstAndLaterDuplicatesDropped) {
  std::vector<std::string> vocab = {"stale"};
  append_symbols_to_vocab({"<|endoftext|>"}, {"a", "<|endoftext|>", "b", "a"}, vocab);
  EXPECT_EQ(vocab, (std::vector<std::string>{"<|endoftext|>", "a", "b"}));

  // Duplicate specials are both kept, while the symbol "<s>" is dropped because a special already
  // holds that text.
  append_symbols_to_vocab({"<s>", "<s>"}, {"x", "<s>"}, vocab);
  EXPECT_EQ(vocab, (std::vector<std::string>{"<s>", "<s>", "x"}));

  append_symbols_to_vocab({"<s>"}, {}, vocab);
  EXPECT_EQ(vocab, (std::vector<std::string>{"<s>"}));
}
