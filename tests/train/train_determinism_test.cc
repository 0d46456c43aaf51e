// The same corpus and settings train the same tokenizer file whatever the
// thread count and the batching, as long as no cut drops a word; with a
// memory cap that forces cuts, repeated runs with the same settings (thread
// count included) give the same file.

#include <gtest/gtest.h>

#include <string>

#include "support/corpus_sample.h"
#include "support/train_run.h"

namespace {

using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_corpus_samples;

struct Sample : TrainFolder {
  bool have_corpus = false;

  Sample() {
    config.input_entries = write_corpus_samples(dir.path(), 600000, 300000, 11);
    have_corpus = !config.input_entries.empty();
    config.vocab_size = 800;
    config.records_per_chunk = 100;
    config.resume = false;
  }

  // tokenizer.json of a run with `threads` and `records_per_chunk`.
  std::string train(uint64_t threads, uint64_t records_per_chunk, std::string* printed = nullptr) {
    config.threads = threads;
    config.records_per_chunk = records_per_chunk;
    const auto result = run_train_captured(config);
    EXPECT_EQ(result.rc, 0) << result.err;
    if (printed != nullptr) *printed = result.err;
    return read_file(config.output_json);
  }
};

TEST(TrainDeterminism, ThreadCountAndBatchingDoNotChangeTheFile) {
  for (TrainerKind trainer : {TrainerKind::byte_bpe, TrainerKind::wordpiece}) {
    Sample run;
    if (!run.have_corpus) GTEST_SKIP() << "no corpus (set VORNIX_CORPUS)";
    run.config.trainer = trainer;
    run.config.top_k = 0;  // no cut at all
    const std::string one = run.train(1, 100);
    EXPECT_EQ(run.train(3, 100), one) << trainer_kind_to_string(trainer);
    EXPECT_EQ(run.train(8, 100), one) << trainer_kind_to_string(trainer);
    // Other batch boundaries, as another thread count's byte budget gives.
    EXPECT_EQ(run.train(8, 7), one) << trainer_kind_to_string(trainer);
    EXPECT_EQ(run.train(3, 1000), one) << trainer_kind_to_string(trainer);
  }
}

TEST(TrainDeterminism, CutsUnderAMemoryCapRepeat) {
  Sample run;
  if (!run.have_corpus) GTEST_SKIP() << "no corpus (set VORNIX_CORPUS)";
  std::string uncapped_lines;
  run.train(8, 100, &uncapped_lines);
  run.config.max_memory_mb = 1;  // local cap 819 a batch at 8 threads, 6144 merged
  std::string printed;
  const std::string first = run.train(8, 100, &printed);
  EXPECT_NE(printed.find("Local count cap/chunk: 819\nGlobal count cap: 6144\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Unique words after chunk merge: 6144\n"), std::string::npos) << printed;
  EXPECT_NE(uncapped_lines.find("Unique words after chunk merge: "), std::string::npos);
  EXPECT_EQ(uncapped_lines.find("Unique words after chunk merge: 6144\n"), std::string::npos);
  EXPECT_EQ(run.train(8, 100), first);
  EXPECT_EQ(run.train(8, 100), first);
}

}  // namespace
