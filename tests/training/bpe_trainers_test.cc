/*
 * Tests the two BPE backends, byte-level and character-level, each of which takes a Config and a
 * word-count table and fills TrainArtifacts with vocab, merges, scores and has_merges. The run
 * helper hands a backend pre-filled output and an error string, expects success with the string
 * left alone, and discards stderr. The tests pin the vocabulary layout (special tokens, then the
 * alphabet, then merged symbols), the refusal of merges that spell a special token, the vocab_size
 * limit for 32-bit ids, and identical results whatever the hash table's insertion order or bucket
 * count.
 */
#include "training/bpe_trainers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/config.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"

namespace {

using Strings = std::vector<std::string>;
using Backend = bool (*)(const Config&, const WordCounts&, TrainArtifacts&, std::string&);

TrainArtifacts run(Backend backend, const Config& config, const WordCounts& counts) {
  TrainArtifacts out;
  // Stale entries are placed in advance; tests that compare the whole vocabulary show that a
  // backend replaces them.
  out.vocab = {"stale"};
  out.merges = {"stale stale"};
  // A successful run must leave the error text as it was.
  std::string err = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(backend(config, counts, out, err));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "untouched");
  return out;
}

// Byte-level word table of some text, as the training job would count it.
WordCounts byte_level_counts(const std::string& text) {
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts counts;
  // Pretokenizes, then maps each piece's bytes through the byte-to-unicode table and counts the
  // mapped pieces.
  for (const std::string& piece : pretokenize(text)) ++counts[byte_level_encode(piece, table)];
  return counts;
}

// Every rule "left right" must have both sides and their concatenation in the vocabulary.
void expect_merges_in_vocab(const TrainArtifacts& a) {
  const std::set<std::string> vocab(a.vocab.begin(), a.vocab.end());
  for (const std::string& rule : a.merges) {
    const size_t space = rule.find(' ');
    ASSERT_NE(space, std::string::npos) << rule;
    const std::string left = rule.substr(0, space);
    const std::string right = rule.substr(space + 1);
    EXPECT_TRUE(vocab.count(left)) << rule;
    EXPECT_TRUE(vocab.count(right)) << rule;
    EXPECT_TRUE(vocab.count(left + right)) << rule;
  }
}

}  // namespace

TEST(ByteBpeTrainer, VocabularyHeadIsSpecialsThenBytesInByteOrder) {
  Config config;
  config.vocab_size = 300;
  config.min_freq = 1;
  const TrainArtifacts a =
      run(train_backend_byte_bpe, config, byte_level_counts("the cat sat on the mat, the end"));
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  ASSERT_GT(a.vocab.size(), 257u);
  // The default special token takes id 0, and byte b takes id b + 1, so the space byte 0x20 lands
  // at 33.
  EXPECT_EQ(a.vocab[0], "<|endoftext|>");
  for (int b = 0; b < 256; ++b) EXPECT_EQ(a.vocab[1 + b], table[b]) << b;
  EXPECT_EQ(a.vocab[33], "\xC4\xA0");  // U+0120 stands for the space byte
  EXPECT_FALSE(a.merges.empty());
  EXPECT_LE(a.vocab.size(), 300u);
  EXPECT_TRUE(a.has_merges);
  EXPECT_EQ(a.scores, std::vector<double>(a.vocab.size(), -1.0));
  expect_merges_in_vocab(a);
}

TEST(ByteBpeTrainer, NoMergeWhenVocabSizeLeavesNoRoom) {
  // Sizes up to 257 (one special and 256 bytes) leave no room for merges, and the base vocabulary
  // is kept whole, never cut down to vocab_size.
  for (uint64_t vocab_size : {0ull, 1ull, 257ull}) {
    Config config;
    config.vocab_size = vocab_size;
    config.min_freq = 1;
    const TrainArtifacts a = run(train_backend_byte_bpe, config, byte_level_counts("aaaa aaaa"));
    EXPECT_EQ(a.vocab.size(), 257u) << vocab_size;
    EXPECT_TRUE(a.merges.empty()) << vocab_size;
    EXPECT_TRUE(a.has_merges) << vocab_size;
    EXPECT_EQ(a.scores.size(), 257u) << vocab_size;
  }
}

TEST(CharBpeTrainer, AlphabetTakesCharactersOfRareWordsToo) {
  Config config;  // min_freq 2
  // The count-1 word "ab" is too rare to train on, yet its letters still join the alphabet; "c"
  // alone holds no pair, so no merge is made.
  const TrainArtifacts a = run(train_backend_bpe, config, {{"ab", 1}, {"c", 5}});
  EXPECT_EQ(a.vocab, (Strings{"<|endoftext|>", "a", "b", "c"}));
  EXPECT_TRUE(a.merges.empty());
  EXPECT_TRUE(a.has_merges);
  EXPECT_EQ(a.scores, std::vector<double>(4, -1.0));
}

// Walking words in byte order, each new character is appended on first sight; the lone 0x80
// decodes to U+FFFD.
TEST(CharBpeTrainer, AlphabetInFirstAppearanceOverSortedWords) {
  Config config;
  config.min_freq = 1;
  const TrainArtifacts a =
      run(train_backend_bpe, config, {{"zy", 1}, {"b\xC3\xA9", 1}, {"x\x80", 1}});
  // Words in byte order: "b\xC3\xA9", "x\x80", "zy"; the stray byte is U+FFFD.
  EXPECT_EQ(Strings(a.vocab.begin(), a.vocab.begin() + 7),
            (Strings{"<|endoftext|>", "b", "\xC3\xA9", "x", "\xEF\xBF\xBD", "z", "y"}));
}

TEST(BpeTrainers, NoMergeSpellsASpecialToken) {
  // A corpus that spells the special token often: without the refusal the
  // merges would end in "<|endoftext|>" itself.
  Config config;
  config.vocab_size = 400;
  config.special_tokens = {"<|endoftext|>", "<pad>"};
  std::string text;
  for (int i = 0; i < 50; ++i) text += "hello<|endoftext|> world <pad> ";
  for (Backend backend : {&train_backend_byte_bpe, &train_backend_bpe}) {
    // The char backend is given counts directly; the byte backend counts the repeated text.
    WordCounts counts = backend == &train_backend_bpe
                            ? WordCounts{{"<|endoftext|>", 100}, {"<pad>", 80}, {"hello", 20}}
                            : byte_level_counts(text);
    const TrainArtifacts a = run(backend, config, counts);
    ASSERT_FALSE(a.merges.empty());
    for (const std::string& rule : a.merges) {
      const size_t space = rule.find(' ');
      const std::string joined = rule.substr(0, space) + rule.substr(space + 1);
      EXPECT_NE(joined, "<|endoftext|>") << rule;
      EXPECT_NE(joined, "<pad>") << rule;
    }
    EXPECT_EQ(std::count(a.vocab.begin(), a.vocab.end(), "<|endoftext|>"), 1);
    // Special tokens fill the first ids in config order and appear only once.
    EXPECT_EQ(a.vocab[0], "<|endoftext|>");
    EXPECT_EQ(a.vocab[1], "<pad>");
    expect_merges_in_vocab(a);
  }
}

TEST(BpeTrainers, AbsurdVocabSizeFailsWithMessage) {
  struct Case {
    uint64_t vocab_size;
    const char* want;
  };
  const Case cases[] = {
      {UINT64_MAX, "vocab_size is too large for 32-bit symbol ids: 18446744073709551615"},
      {(uint64_t{1} << 31) + 1, "vocab_size is too large for 32-bit symbol ids: 2147483649"},
  };
  for (Backend backend : {&train_backend_byte_bpe, &train_backend_bpe}) {
    for (const Case& c : cases) {
      Config config;
      config.vocab_size = c.vocab_size;
      TrainArtifacts out;
      out.vocab = {"kept"};
      std::string err;
      EXPECT_FALSE(backend(config, {{"ab", 5}}, out, err));
      EXPECT_EQ(err, c.want);
      EXPECT_EQ(out.vocab, (Strings{"kept"}));
    }
  }
  // The largest size the ids can hold trains until the pairs run out.
  Config config;
  config.vocab_size = uint64_t{1} << 31;
  // 2^31 is accepted; (a, b) and (b, c) tie at 5, and the smaller left text goes first.
  const TrainArtifacts a = run(train_backend_bpe, config, {{"abc", 5}});
  EXPECT_EQ(a.merges, (Strings{"a b", "ab c"}));
}

// 600 distinct words with counts 1 to 3 give many ties; each cap must give identical vocab and
// merges across four table setups.
TEST(BpeTrainers, SameResultForAnyInsertionOrderAndBucketCount) {
  // Many words of count 1 to 3 over a small alphabet: ties everywhere.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, uint64_t>> entries;
  std::set<std::string> seen;
  while (entries.size() < 600) {
    std::string word;
    const int len = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < len; ++i) word += "abcdef\xC3\xA9"[rng() % 7];
    if (seen.insert(word).second) entries.push_back({word, 1 + rng() % 3});
  }
  for (Backend backend : {&train_backend_byte_bpe, &train_backend_bpe}) {
    for (uint64_t cap : {0ull, 40ull}) {
      Config config;
      config.vocab_size = 800;
      config.min_freq = 1;
      config.min_pair_freq = 1;
      config.pair_max_entries = cap;
      TrainArtifacts first;
      for (int variant = 0; variant < 4; ++variant) {
        WordCounts counts;
        // Rehashing before insertion changes the bucket count and so the order in which the table
        // is iterated: variant 1 reverses the entries over 16384 buckets, and variant 3 shuffles
        // them over about three.
        if (variant == 1) counts.rehash(1 << 14);
        if (variant == 3) counts.rehash(3);
        std::vector<std::pair<std::string, uint64_t>> order = entries;
        if (variant >= 2) std::shuffle(order.begin(), order.end(), rng);
        if (variant == 1) std::reverse(order.begin(), order.end());
        for (const auto& [w, c] : order) counts.emplace(w, c);
        const TrainArtifacts a = run(backend, config, counts);
        if (variant == 0) {
          ASSERT_GT(a.merges.size(), 20u);
          first = a;
          continue;
        }
        EXPECT_EQ(a.vocab, first.vocab) << "variant " << variant << " cap " << cap;
        EXPECT_EQ(a.merges, first.merges) << "variant " << variant << " cap " << cap;
      }
    }
  }
}
