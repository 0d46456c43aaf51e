// The same corpus and settings train the same tokenizer file whatever the
// thread count: the batches follow the inputs and the settings alone, so
// even when every batch is cut to its top_k words, 1, 3 and 8 threads (and a
// resume on yet another count) give the same file. Without cuts the batching
// does not matter either; with a memory cap that forces cuts, repeated runs
// with the same settings give the same file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/corpus_sample.h"
#include "support/train_run.h"
#include "train/chunk_names.h"

namespace {

using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_corpus_sample;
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
    ASSERT_TRUE(run.have_corpus) << vornix_test::kNoCorpus;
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

// One input large enough (over twice the 8 MiB floor of a batch's bytes) that
// batches follow its size, each of them cut hard by a small top_k.
TEST(TrainDeterminism, CutBatchesDoNotDependOnTheThreadCount) {
  TrainFolder run;
  const std::string input = run.dir.file("en.jsonl");
  ASSERT_GE(write_corpus_sample("en.jsonl", 18000000, input), 17000000u)
      << "en.jsonl gives under 17 MB of whole lines; " << vornix_test::kNoCorpus;
  run.config.input_entries = {input};
  run.config.records_per_chunk = 1000000;  // the bytes close every batch
  run.config.top_k = 2000;
  run.config.chunk_docs = 0;
  run.config.trainer = TrainerKind::wordpiece;  // the cheapest split of 18 MB
  run.config.vocab_size = 500;
  run.config.resume = false;
  auto train = [&run](uint64_t threads) {
    run.config.threads = threads;
    const auto result = run_train_captured(run.config);
    EXPECT_EQ(result.rc, 0) << result.err;
    return std::make_pair(read_file(run.config.output_json), result.err);
  };
  const auto [one, printed] = train(1);
  EXPECT_NE(printed.find("Local count cap/chunk: 2000\n"), std::string::npos) << printed;
  EXPECT_TRUE(train(3).first == one) << "3 threads";
  EXPECT_TRUE(train(8).first == one) << "8 threads";

  // A resume on another thread count takes the chunks over and recounts the
  // missing one alike.
  std::filesystem::remove(chunk_path_for_id(run.config, 1));
  run.config.resume = true;
  const auto [resumed, resume_printed] = train(2);
  EXPECT_TRUE(resumed == one) << "resumed on 2 threads";
  EXPECT_NE(resume_printed.find("\nResumed chunks: "), std::string::npos) << resume_printed;
}

TEST(TrainDeterminism, CutsUnderAMemoryCapRepeat) {
  Sample run;
  ASSERT_TRUE(run.have_corpus) << vornix_test::kNoCorpus;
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
