/*
 * Checks the default Config values, the fact that a copy shares no lists, and the mapping between
 * trainer names and TrainerKind. The name tests start each output at a different value, so a pass
 * proves the parser wrote it or left it alone.
 */
#include "base/config.h"

#include <gtest/gtest.h>

namespace {

TEST(Config, Defaults) {
  const Config c;
  EXPECT_EQ(c.env_path, ".env");
  EXPECT_EQ(c.data_glob, "");
  EXPECT_EQ(c.data_list, "");
  EXPECT_TRUE(c.input_entries.empty());
  EXPECT_EQ(c.text_field, "text");
  EXPECT_EQ(c.output_json, "tokenizer.json");
  EXPECT_EQ(c.output_vocab, "vocab.json");
  EXPECT_EQ(c.output_merges, "merges.txt");
  // The default unk_token is the same text as the single default special token.
  EXPECT_EQ(c.unk_token, "<|endoftext|>");
  EXPECT_EQ(c.special_tokens, std::vector<std::string>{"<|endoftext|>"});
  EXPECT_EQ(c.trainer, TrainerKind::byte_bpe);
  EXPECT_EQ(c.vocab_size, 50000u);
  EXPECT_EQ(c.min_freq, 2u);
  EXPECT_EQ(c.min_pair_freq, 2u);
  EXPECT_EQ(c.chunk_files, 1u);
  EXPECT_EQ(c.chunk_docs, 20000u);
  EXPECT_EQ(c.top_k, 200000u);
  EXPECT_EQ(c.max_chars_per_doc, 20000u);
  EXPECT_EQ(c.threads, 0u);
  EXPECT_EQ(c.progress_interval_ms, 1000u);
  EXPECT_EQ(c.max_memory_mb, 0u);
  EXPECT_EQ(c.pair_max_entries, 0u);
  EXPECT_EQ(c.records_per_chunk, 5000u);
  EXPECT_EQ(c.queue_capacity, 0u);
  EXPECT_EQ(c.max_token_length, 16u);
  EXPECT_EQ(c.unigram_em_iters, 4u);
  EXPECT_EQ(c.unigram_seed_multiplier, 4u);
  EXPECT_DOUBLE_EQ(c.unigram_prune_ratio, 0.75);
  EXPECT_EQ(c.wordpiece_continuing_prefix, "##");
  EXPECT_FALSE(c.prescan_records);
  EXPECT_EQ(c.chunk_dir, "artifacts/bpe/chunks");
  EXPECT_TRUE(c.resume);
  EXPECT_TRUE(c.write_vocab);
  EXPECT_TRUE(c.write_merges);
}

// Growing the copy's lists must leave the original's lists at their default sizes.
TEST(Config, CopyIsDeep) {
  Config a;
  Config b = a;
  b.special_tokens.push_back("<pad>");
  b.input_entries.push_back("x.jsonl");
  EXPECT_EQ(a.special_tokens.size(), 1u);
  EXPECT_TRUE(a.input_entries.empty());
}

TEST(TrainerKindNames, AcceptedNamesInAnyCase) {
  const std::pair<const char*, TrainerKind> accepted[] = {
      {"byte_bpe", TrainerKind::byte_bpe}, {"BYTE-BPE", TrainerKind::byte_bpe},
      {"Byte", TrainerKind::byte_bpe},     {"bPe", TrainerKind::bpe},
      {"WordPiece", TrainerKind::wordpiece}, {"WORD_PIECE", TrainerKind::wordpiece},
      {"wp", TrainerKind::wordpiece},      {"Unigram", TrainerKind::unigram},
      {"UNIGRAM_LM", TrainerKind::unigram}, {"unigramLM", TrainerKind::unigram},
  };
  for (const auto& [name, kind] : accepted) {
    // `out` starts at a kind other than the expected one, so the equality check below proves the
    // parse wrote it.
    TrainerKind out = kind == TrainerKind::bpe ? TrainerKind::unigram : TrainerKind::bpe;
    EXPECT_TRUE(parse_trainer_kind(name, out)) << name;
    EXPECT_EQ(out, kind) << name;
  }
  // Surrounding spaces and the hyphenated forms are refused, and a refusal must leave `out` as it
  // was.
  for (const char* bad : {"", " bpe", "bpe ", "word-piece", "unigram-lm", "sentencepiece"}) {
    TrainerKind out = TrainerKind::wordpiece;
    EXPECT_FALSE(parse_trainer_kind(bad, out)) << bad;
    EXPECT_EQ(out, TrainerKind::wordpiece) << bad;
  }
}

TEST(TrainerKindNames, RoundTrip) {
  for (TrainerKind kind : {TrainerKind::byte_bpe, TrainerKind::bpe, TrainerKind::wordpiece,
                           TrainerKind::unigram}) {
    TrainerKind back = TrainerKind::bpe;
    ASSERT_TRUE(parse_trainer_kind(trainer_kind_to_string(kind), back));
    EXPECT_EQ(back, kind);
  }
  // A value outside the enum is turned into "byte_bpe".
  EXPECT_EQ(trainer_kind_to_string(static_cast<TrainerKind>(7)), "byte_bpe");
}

}  // namespace
