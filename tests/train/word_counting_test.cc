#include "train/word_counting.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "tokenizer/pretokenize.h"
#include "train/top_k_cut.h"

namespace {

using Counts = std::map<std::string, uint32_t>;

Counts sorted(const ChunkCounts& counts) { return Counts(counts.begin(), counts.end()); }

// Counts the documents with a fresh callback, no cut unless the config asks.
Counts count_docs(const Config& config, const std::vector<std::string>& docs,
                  uint64_t* doc_count = nullptr) {
  const ProcessTextFn process = build_process_text_callback(config);
  BatchCounts batch;
  uint64_t n = 0;
  uint64_t since_cut = 0;
  for (const std::string& doc : docs) process(doc, batch, n, since_cut, 0);
  if (doc_count != nullptr) *doc_count = n;
  return sorted(batch.counts);
}

Config with_trainer(TrainerKind kind) {
  Config config;
  config.trainer = kind;
  return config;
}

const std::string kG = "\xC4\xA0";  // U+0120, the byte-level form of a space

TEST(WordCounting, WordFormsPerTrainer) {
  struct Case {
    TrainerKind trainer;
    std::string text;
    Counts expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {TrainerKind::byte_bpe, "hello world", {{"hello", 1}, {kG + "world", 1}}},
      {TrainerKind::wordpiece, "hello world", {{"hello", 1}, {"world", 1}}},
      {TrainerKind::bpe, "a  a", {{"a", 2}}},
      {TrainerKind::byte_bpe, "a  a", {{"a", 1}, {kG + kG + "a", 1}}},
      // White space only: one mapped piece for byte_bpe, nothing otherwise.
      {TrainerKind::byte_bpe, " \n ", {{kG + "\xC4\x8A" + kG, 1}}},
      {TrainerKind::unigram, " \n\t ", {}},
      {TrainerKind::byte_bpe, "", {}},
      // An invalid byte reaches the count as U+FFFD (whose three bytes the
      // byte-level alphabet maps in turn).
      {TrainerKind::wordpiece, "a\xFF" "b", {{"a" + fffd + "b", 1}}},
      {TrainerKind::byte_bpe, "\xFF", {{"\xC3\xAF\xC2\xBF\xC2\xBD", 1}}},
      // A trainer value outside the four counts like the non-byte ones.
      {static_cast<TrainerKind>(7), "x y", {{"x", 1}, {"y", 1}}},
  };
  for (const Case& c : cases) {
    uint64_t docs = 0;
    EXPECT_EQ(count_docs(with_trainer(c.trainer), {c.text}, &docs), c.expected)
        << "text: " << c.text;
    EXPECT_EQ(docs, 1u);  // every document counts, with or without words
  }
}

TEST(WordCounting, MaxCharsCutsBeforeSplitting) {
  Config config = with_trainer(TrainerKind::wordpiece);
  config.max_chars_per_doc = 5;
  EXPECT_EQ(count_docs(config, {"hello world"}), (Counts{{"hello", 1}}));
  // Code points, not bytes: "ééé" is six bytes.
  config.max_chars_per_doc = 2;
  EXPECT_EQ(count_docs(config, {"\xC3\xA9\xC3\xA9\xC3\xA9"}), (Counts{{"\xC3\xA9\xC3\xA9", 1}}));
  config.max_chars_per_doc = 0;
  EXPECT_EQ(count_docs(config, {"hello world"}), (Counts{{"hello", 1}, {"world", 1}}));
}

TEST(WordCounting, CountStopsAtTheLargest32BitValue) {
  const ProcessTextFn process = build_process_text_callback(with_trainer(TrainerKind::bpe));
  BatchCounts batch{{{"w", 4294967294u}}, {}};
  uint64_t docs = 0;
  uint64_t since_cut = 0;
  process("w w w", batch, docs, since_cut, 0);
  EXPECT_EQ(batch.counts.at("w"), 4294967295u);
}

TEST(WordCounting, PeriodicAndCapCuts) {
  Config config = with_trainer(TrainerKind::wordpiece);
  config.chunk_docs = 3;
  config.top_k = 2;
  const ProcessTextFn process = build_process_text_callback(config);
  BatchCounts batch;
  uint64_t docs = 0;
  uint64_t since_cut = 0;
  process("a a a b b c", batch, docs, since_cut, 0);
  process("d e f", batch, docs, since_cut, 0);
  EXPECT_EQ(batch.counts.size(), 6u);  // no cut before the third document
  EXPECT_EQ(since_cut, 2u);
  process("g", batch, docs, since_cut, 0);
  EXPECT_EQ(sorted(batch.counts), (Counts{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(since_cut, 0u);
  EXPECT_EQ(docs, 3u);

  // A local cap below top_k rules the periodic cut and cuts after every
  // document that goes over it.
  config.chunk_docs = 100;
  const ProcessTextFn capped = build_process_text_callback(config);
  batch = BatchCounts();
  since_cut = 0;
  capped("x x x y y z", batch, docs, since_cut, 1);
  EXPECT_EQ(sorted(batch.counts), (Counts{{"x", 3}}));
  capped("q r", batch, docs, since_cut, 2);
  // x stays; of the tied q and r the smaller word is kept.
  EXPECT_EQ(sorted(batch.counts), (Counts{{"q", 1}, {"x", 3}}));
}

TEST(WordCounting, BatchCutSize) {
  struct Case {
    uint64_t top_k, local_cap, expected;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {5, 0, 5}, {0, 3, 3}, {5, 3, 3}, {2, 9, 2}}) {
    Config config;
    config.top_k = c.top_k;
    EXPECT_EQ(batch_cut_size(config, c.local_cap), c.expected) << c.top_k << " " << c.local_cap;
  }
}

TEST(WordCounting, NoCutWithoutTopKOrCap) {
  Config config = with_trainer(TrainerKind::bpe);
  config.chunk_docs = 1;
  config.top_k = 0;
  std::vector<std::string> docs;
  for (int i = 0; i < 50; ++i) docs.push_back("w" + std::to_string(i));
  EXPECT_EQ(count_docs(config, docs).size(), 50u);

  config.chunk_docs = 0;  // never periodic, whatever top_k says
  config.top_k = 1;
  EXPECT_EQ(count_docs(config, docs).size(), 50u);
}

TEST(WordCounting, CallbackKeepsTheSettingsItWasBuiltWith) {
  Config config = with_trainer(TrainerKind::wordpiece);
  const ProcessTextFn process = build_process_text_callback(config);
  config.trainer = TrainerKind::byte_bpe;
  config.max_chars_per_doc = 1;
  BatchCounts batch;
  uint64_t docs = 0;
  uint64_t since_cut = 0;
  const ProcessTextFn copy = process;
  copy("ab cd", batch, docs, since_cut, 0);
  EXPECT_EQ(sorted(batch.counts), (Counts{{"ab", 1}, {"cd", 1}}));
}

// Workers share one callback, each with its own table and counters.
TEST(WordCounting, OneCallbackServesManyThreads) {
  Config config;
  config.chunk_docs = 7;
  config.top_k = 40;
  const ProcessTextFn process = build_process_text_callback(config);
  std::vector<std::string> docs;
  for (int i = 0; i < 200; ++i) {
    docs.push_back("doc " + std::to_string(i % 13) + " shared words\n" + std::to_string(i * i));
  }
  const Counts expected = count_docs(config, docs);
  std::vector<Counts> results(4);
  std::vector<std::thread> threads;
  for (Counts& result : results) {
    threads.emplace_back([&process, &docs, &result] {
      BatchCounts batch;
      uint64_t n = 0;
      uint64_t since_cut = 0;
      for (const std::string& doc : docs) process(doc, batch, n, since_cut, 0);
      result = sorted(batch.counts);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Counts& result : results) EXPECT_EQ(result, expected);
}

// The per-document cap cut works from an index once the table was cut; it
// must keep exactly what a full cut of the whole table keeps, document after
// document, also when periodic cuts, rising counts and a changing cap mix in.
TEST(WordCounting, IndexedCapCutsMatchFullCuts) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Config config = with_trainer(TrainerKind::wordpiece);
    config.chunk_docs = round % 3 == 0 ? 0 : 5 + round % 7;
    config.top_k = round % 2 == 0 ? 0 : 30 + round;
    const ProcessTextFn process = build_process_text_callback(config);
    BatchCounts batch;
    ChunkCounts oracle;
    uint64_t docs = 0, since_cut = 0, oracle_since_cut = 0;
    const int vocabulary = 20 + round * 5;
    for (int d = 0; d < 120; ++d) {
      const uint64_t cap = 10 + (round * 7 + d / 40) % 25;
      std::string text;
      const int words = 1 + static_cast<int>(random() % 30);
      for (int w = 0; w < words; ++w) {
        // Zipf-like: small ids often, large ones rarely.
        const int id = static_cast<int>(random() % (1 + random() % vocabulary));
        text += "w" + std::to_string(id) + " ";
      }
      process(text, batch, docs, since_cut, cap);
      // The rule spelled out with full cuts only.
      for (std::string& word : split_whitespace_words(text)) ++oracle[word];
      ++oracle_since_cut;
      if (config.chunk_docs != 0 && oracle_since_cut >= config.chunk_docs) {
        const uint64_t k = batch_cut_size(config, cap);
        if (k != 0) oracle = reduce_top_k(oracle, k);
        oracle_since_cut = 0;
      }
      if (oracle.size() > cap) oracle = reduce_top_k(oracle, cap);
      ASSERT_EQ(sorted(batch.counts), sorted(oracle)) << "round " << round << " document " << d;
    }
  }
}

}  // namespace
