// WordPiece and Unigram vocabularies, written as tokenizer files and loaded
// by the encoder, must encode every word they were trained on without the
// unknown token and decode it back.

#include <gtest/gtest.h>

#include <random>

#include "base/config.h"
#include "support/test_files.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "training/unigram_trainer.h"
#include "training/wordpiece_trainer.h"

namespace {

// Words over a mixed alphabet (ASCII, accented Latin, Cyrillic, CJK, an
// emoji, and the prefix character itself) with repeating substrings.
WordCounts mixed_words() {
  const std::vector<std::string> alphabet = {"a", "b", "e", "r", "t", "#",  "é", "ß",
                                             "д", "ж", "語", "日", "😀", "s", "n"};
  std::mt19937 rng(23);
  WordCounts counts;
  while (counts.size() < 1500) {
    std::string w;
    const size_t len = 1 + rng() % 10;
    for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    counts[w] += 1 + rng() % 30;
  }
  counts["rare"] = 1;  // below min_freq: not a training word
  return counts;
}

using Trainer = bool (*)(const Config&, const WordCounts&, TrainArtifacts&, std::string&);

TEST(TrainedTokenizerRoundTrip, TrainingWordsEncodeWithoutUnknown) {
  const WordCounts counts = mixed_words();
  const struct {
    TrainerKind kind;
    Trainer train;
  } trainers[] = {{TrainerKind::wordpiece, train_backend_wordpiece},
                  {TrainerKind::unigram, train_backend_unigram}};
  for (const auto& t : trainers) {
    vornix_test::TempDir dir;
    Config config;
    config.trainer = t.kind;
    config.vocab_size = 300;
    config.special_tokens = {"<|endoftext|>"};
    config.unk_token = "<unk>";
    config.output_json = dir.file("tokenizer.json");
    config.write_vocab = false;
    TrainArtifacts artifacts;
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(t.train(config, counts, artifacts, err)) << err;
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;

    vornix::tokenize::TokenizerEncoder enc;
    ASSERT_TRUE(enc.load(config.output_json, err)) << err;
    ASSERT_TRUE(enc.has_unk) << trainer_kind_to_string(t.kind);
    EXPECT_EQ(enc.id_to_token(enc.unk_id), "<unk>");
    vornix::tokenize::TokenPieceCache cache;
    size_t checked = 0;
    for (const auto& [word, count] : counts) {
      if (count < config.min_freq) continue;
      std::vector<uint32_t> ids;
      enc.encode_text_append(word, cache, ids);
      ASSERT_FALSE(ids.empty()) << word;
      for (uint32_t id : ids) ASSERT_NE(id, enc.unk_id) << trainer_kind_to_string(t.kind) << " " << word;
      // The decoder drops a leading continuation prefix from every token,
      // the first included, so such words cannot come back whole.
      if (t.kind != TrainerKind::wordpiece || word.rfind("##", 0) != 0) {
        EXPECT_EQ(enc.decode(ids, false, false), word) << trainer_kind_to_string(t.kind);
      }
      ++checked;
    }
    EXPECT_GT(checked, 1000u);
  }
}

}  // namespace
