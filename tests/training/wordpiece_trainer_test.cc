/*
 * Tests train_backend_wordpiece against hand-worked golden vocabularies and against
 * recounting_wordpiece, a slow reference that recounts every symbol and pair on each iteration.
 * The train helper runs the backend and also checks its side outputs: err is left untouched, there
 * are no merges, and every vocab entry scores -1. Randomised tests compare the two trainers over
 * many small configs and check that the result ignores the insertion order of the count map.
 */
#include "training/wordpiece_trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/config.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/utf8.h"
#include "training/bpe_engine.h"
#include "training/vocab_assembly.h"

namespace {

using Strings = std::vector<std::string>;

Config wordpiece_config(uint64_t vocab_size) {
  Config config;
  config.trainer = TrainerKind::wordpiece;
  config.vocab_size = vocab_size;
  config.min_freq = 1;
  config.min_pair_freq = 1;
  return config;
}

// Returns only the vocab, after asserting that a successful WordPiece run leaves err as it was and
// produces no merge list.
Strings train(const Config& config, const WordCounts& counts) {
  TrainArtifacts out;
  std::string err = "untouched";
  EXPECT_TRUE(train_backend_wordpiece(config, counts, out, err));
  EXPECT_EQ(err, "untouched");
  EXPECT_TRUE(out.merges.empty());
  EXPECT_FALSE(out.has_merges);
  EXPECT_EQ(out.scores, std::vector<double>(out.vocab.size(), -1.0));
  return out.vocab;
}

// The trainer as first described: recount every symbol and pair of every
// word in every iteration and merge the best one. Same selection rule and
// same fixed orders (words in byte order; equal score and count go to the
// smaller left, then right, text).
Strings recounting_wordpiece(const Config& config, const WordCounts& counts) {
  const Strings specials = make_special_tokens(config);
  const std::string& prefix = config.wordpiece_continuing_prefix;
  std::unordered_map<std::string, int32_t> index;
  Strings symbols;
  std::vector<std::pair<std::string, uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<Word> words;
  for (const auto& [text, count] : sorted) {
    // With min_freq 0, zero-count words are kept and still contribute their characters as base
    // symbols.
    if (count < config.min_freq) continue;
    const Strings chars = split_codepoints(text);
    if (chars.empty()) continue;
    Word w;
    w.count = count;
    for (size_t i = 0; i < chars.size(); ++i)
      w.ids.push_back(ensure_symbol(i == 0 ? chars[0] : prefix + chars[i], index, symbols));
    words.push_back(w);
  }
  // The merge loop stops once symbols reach this target, where specials are already subtracted and
  // the target is never below the base count.
  const uint64_t target = calc_pair_target_vocab(config, symbols.size(), specials.size());
  while (symbols.size() < target) {
    std::unordered_map<int32_t, uint64_t> sym;
    std::unordered_map<uint64_t, uint64_t> pairs;
    for (const Word& w : words) {
      for (size_t i = 0; i < w.ids.size(); ++i) {
        sym[w.ids[i]] += w.count;
        if (i > 0) pairs[pair_key(w.ids[i - 1], w.ids[i])] += w.count;
      }
    }
    double best = -1.0;
    uint64_t best_count = 0;
    int32_t ba = -1, bb = -1;
    for (const auto& [key, count] : pairs) {
      const int32_t a = int32_t(key >> 32), b = int32_t(key & 0xffffffffu);
      // Pairs below min_pair_freq are skipped, and so are pairs whose symbols total zero, which
      // keeps the division defined.
      if (count < config.min_pair_freq || sym[a] == 0 || sym[b] == 0) continue;
      // For example, (a, ##b) seen twice in "ab" with a at 2 and ##b at 4 scores 2 / (2 * 4) =
      // 0.25.
      const double score = double(count) / (double(sym[a]) * double(sym[b]));
      // A higher score wins; an equal score goes to the larger pair count. Only a full tie falls
      // to text order, and that never happens against the initial -1 best.
      bool better = score > best || (score == best && count > best_count);
      if (score == best && count == best_count)
        better = std::make_pair(symbols[a], symbols[b]) < std::make_pair(symbols[ba], symbols[bb]);
      if (better) {
        best = score;
        best_count = count;
        ba = a;
        bb = b;
      }
    }
    // No pair qualified, so training ends below the target.
    if (best < 0) break;
    std::string right = symbols[bb];
    // The right side loses its prefix, so "a" + "##b" gives "ab" and "##a" + "##b" gives "##ab",
    // keeping the left side's prefix.
    if (!prefix.empty() && starts_with(right, prefix)) right.erase(0, prefix.size());
    // If the merged text already exists, its old id is reused and symbols does not grow, but the
    // words are still rewritten.
    const int32_t n = ensure_symbol(symbols[ba] + right, index, symbols);
    bool changed = false;
    for (Word& w : words) {
      std::vector<int32_t> ids;
      for (size_t i = 0; i < w.ids.size();) {
        // Replacement scans left to right and consumes both ids, so an overlapping run such as [x,
        // x, x] with pair (x, x) becomes [n, x].
        if (i + 1 < w.ids.size() && w.ids[i] == ba && w.ids[i + 1] == bb) {
          ids.push_back(n);
          i += 2;
          changed = true;
        } else {
          ids.push_back(w.ids[i++]);
        }
      }
      w.ids = ids;
    }
    // The loop ends if no word contained the chosen pair.
    if (!changed) break;
  }
  Strings vocab;
  append_symbols_to_vocab(specials, symbols, vocab);
  return vocab;
}

TEST(WordPieceTrainer, GoldenCases) {
  struct Case {
    const char* name;
    WordCounts counts;
    std::string prefix;
    uint64_t min_freq, min_pair_freq;
    Strings expected;  // after the special token
  } cases[] = {
      {"one word", {{"ab", 3}}, "##", 1, 1, {"a", "##b", "ab"}},
      {"continuations keep the left prefix", {{"xab", 5}, {"yab", 5}}, "##", 1, 1,
       {"x", "##a", "##b", "y", "##ab", "xab", "yab"}},
      {"empty prefix", {{"ab", 2}}, "", 1, 1, {"a", "b", "ab"}},
      {"single characters", {{"a", 4}, {"b", 1}}, "##", 1, 1, {"a", "b"}},
      {"pairs below min_pair_freq", {{"ab", 3}}, "##", 1, 4, {"a", "##b"}},
      {"words below min_freq add nothing", {{"ab", 1}, {"c", 5}}, "##", 2, 1, {"c"}},
  };
  for (const Case& c : cases) {
    // A target of 100 is far above what these words can reach, so each case stops when no pair
    // qualifies.
    Config config = wordpiece_config(100);
    config.wordpiece_continuing_prefix = c.prefix;
    config.min_freq = c.min_freq;
    config.min_pair_freq = c.min_pair_freq;
    Strings expected = {"<|endoftext|>"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(train(config, c.counts), expected) << c.name;
  }
}

TEST(WordPieceTrainer, EqualScoresGoToTheLargerCountThenTheSmallerTexts) {
  // (a, ##b) 2/(2*4), (x, ##b) 2/(2*4) and (c, ##d) 4/(4*4) all score 1/4:
  // the count 4 pair goes first, then (a, ##b) before (x, ##b) by text.
  const WordCounts counts = {{"ab", 2}, {"xb", 2}, {"cd", 4}};
  // The target is 1 special + 5 base symbols + 3 merges, so training stops after exactly three
  // merges.
  Config config = wordpiece_config(1 + 5 + 3);
  EXPECT_EQ(train(config, counts),
            (Strings{"<|endoftext|>", "a", "##b", "c", "##d", "x", "cd", "ab", "xb"}));
}

TEST(WordPieceTrainer, MergedTextAlreadyASymbolStillRewritesWords) {
  // The word starts as [#, ###, ##b]; "#" with "###" makes "##", and "##"
  // with "##b" makes "##b" again: the word becomes [##b], nothing is added.
  Config config = wordpiece_config(100);
  const WordCounts counts = {{"##b", 3}};
  EXPECT_EQ(train(config, counts), (Strings{"<|endoftext|>", "#", "###", "##b", "##"}));
  // This case reuses an existing symbol, so the reference trainer must agree as well.
  EXPECT_EQ(train(config, counts), recounting_wordpiece(config, counts));
}

TEST(WordPieceTrainer, IncrementalCountsMatchRecounting) {
  std::mt19937 rng(17);
  // The "a#b" alphabet makes word text collide with the "#" and "##" prefixes.
  const std::string alphabets[] = {"ab", "abc", "abcdef", "a#b"};
  int compared = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string& alphabet = alphabets[round % 4];
    WordCounts counts;
    const size_t n_words = 1 + rng() % 40;
    for (size_t i = 0; i < n_words; ++i) {
      std::string w;
      const size_t len = 1 + rng() % 7;
      for (size_t k = 0; k < len; ++k) w.push_back(alphabet[rng() % alphabet.size()]);
      counts[w] = rng() % 6;  // zero counts too
    }
    // The vocab size may fall below the base count; the target then floors at the base and no
    // merges run.
    Config config = wordpiece_config(1 + rng() % 60);
    config.min_freq = rng() % 3;
    config.min_pair_freq = rng() % 4;
    config.wordpiece_continuing_prefix = (round % 3 == 0) ? "" : (round % 3 == 1 ? "##" : "#");
    const Strings expected = recounting_wordpiece(config, counts);
    ASSERT_EQ(train(config, counts), expected) << "round " << round;
    // Counts rounds whose vocab exceeds 8 entries, to show the comparison covered real merges and
    // not only base symbols.
    compared += expected.size() > 8 ? 1 : 0;
  }
  EXPECT_GT(compared, 50);  // the tables really did merge
}

TEST(WordPieceTrainer, ResultDoesNotDependOnInsertionOrder) {
  std::mt19937 rng(3);
  WordCounts base;
  while (base.size() < 3000) {
    std::string w;
    const size_t len = 1 + rng() % 9;
    for (size_t k = 0; k < len; ++k) w.push_back("abcdefghij"[rng() % 10]);
    base[w] += 1 + rng() % 20;
  }
  Config config = wordpiece_config(400);
  const Strings first = train(config, base);
  // 3000 words over ten letters give enough pairs to reach the full target of 400.
  EXPECT_EQ(first.size(), 400u);
  std::vector<std::pair<std::string, uint64_t>> entries(base.begin(), base.end());
  std::shuffle(entries.begin(), entries.end(), rng);
  // The bucket-count hint and the shuffled inserts change the map's iteration order while keeping
  // the same contents.
  WordCounts other(entries.size() * 3);
  for (const auto& e : entries) other.insert(e);
  EXPECT_EQ(train(config, other), first);
}

TEST(EnsureSymbol, AppendsOnlyNewTexts) {
  std::unordered_map<std::string, int32_t> index;
  Strings symbols;
  // Each new text gets the next index in symbols, and a repeated text returns its existing id
  // without appending.
  EXPECT_EQ(ensure_symbol("a", index, symbols), 0);
  EXPECT_EQ(ensure_symbol("##b", index, symbols), 1);
  EXPECT_EQ(ensure_symbol("a", index, symbols), 0);
  EXPECT_EQ(symbols, (Strings{"a", "##b"}));
  EXPECT_EQ(index.at("##b"), 1);
}

}  // namespace
