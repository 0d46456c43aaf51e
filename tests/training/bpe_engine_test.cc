/*
 * Tests the BPE engine in two stages: build_words turns a word-count table into id sequences
 * through a code-point map, and train_bpe then appends merged symbols and "left right" merge rules
 * while rewriting those words in place. The train helper chains both over a fresh alphabet and
 * captures stderr, so cap and progress lines can be checked along with results. Golden cases pin
 * the tie rule, the min_pair_freq stop, the target size and the refusal of forbidden texts. A
 * naive engine that recounts every pair before each merge serves as the oracle on random tables.
 */
#include "training/bpe_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Alphabet symbols with ids 0.. in the given order, and the code-point map.
struct Alphabet {
  std::vector<std::string> symbols;
  CodepointIds cp_ids;
};

// Each letter gets the next id in order, keyed by its byte value as a code point, so only
// single-byte letters fit; "ab" gives a→0 and b→1, with symbols {"a", "b"}.
Alphabet make_alphabet(const std::string& letters) {
  Alphabet a;
  for (char ch : letters) {
    a.cp_ids[static_cast<unsigned char>(ch)] = static_cast<int32_t>(a.symbols.size());
    a.symbols.push_back(std::string(1, ch));
  }
  return a;
}

// One run's output: merge rules, the full symbol list (alphabet first, merged symbols appended),
// the rewritten words and whatever train_bpe printed.
struct Trained {
  std::vector<std::string> merges;
  std::vector<std::string> symbols;
  std::vector<Word> words;
  std::string stderr_text;
};

Trained train(const WordCounts& counts, const std::string& letters, uint64_t target,
              uint64_t min_pair_freq, uint64_t pair_max_entries = 0,
              const std::vector<std::string>& forbidden = {}) {
  Alphabet a = make_alphabet(letters);
  Trained t;
  // min_freq 0 keeps every word whose characters map, so tests steer training only through counts
  // and min_pair_freq.
  t.words = build_words(counts, a.cp_ids, 0);
  t.symbols = a.symbols;
  // Capture brackets train_bpe alone, so an empty capture means the engine printed nothing.
  testing::internal::CaptureStderr();
  train_bpe(t.words, t.symbols, t.merges, target, min_pair_freq, pair_max_entries, forbidden);
  t.stderr_text = testing::internal::GetCapturedStderr();
  return t;
}

// Spells a word's ids as symbol texts, so a rewrite can be compared against readable strings.
std::vector<std::string> texts_of(const Word& w, const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (int32_t id : w.ids) out.push_back(symbols[id]);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// The left id fills the high 32 bits and the right id the low ones, so (1, 2) packs to 0x100000002
// and differs from (2, 1).
TEST(PairKey, LeftHighRightLow) {
  EXPECT_EQ(pair_key(1, 2), (uint64_t{1} << 32) | 2);
  EXPECT_EQ(pair_key(0x7fffffff, 0), uint64_t{0x7fffffff} << 32);
  EXPECT_NE(pair_key(1, 2), pair_key(2, 1));
}

TEST(BuildWords, DropsRareEmptyAndUnmappedWords) {
  const Alphabet a = make_alphabet("ab");
  const WordCounts counts = {{"ab", 3}, {"ba", 1}, {"", 9}, {"ax", 5}, {"b", 2}};
  struct Case {
    uint64_t min_freq;
    size_t want;
  };
  // "" and "ax" are dropped at every threshold (empty, and "x" is unmapped); of ab 3, ba 1, b 2,
  // thresholds 0 and 1 keep all three, 2 keeps ab and b, 3 keeps ab, 4 keeps none.
  for (const Case c : {Case{0, 3}, Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 0}}) {
    EXPECT_EQ(build_words(counts, a.cp_ids, c.min_freq).size(), c.want) << "min_freq " << c.min_freq;
  }
}

TEST(BuildWords, DecodesIdsAndKeepsCounts) {
  const Alphabet a = make_alphabet("abc");
  const WordCounts counts = {{"cb", 2}, {"ab", 2}, {"c", 7}, {"abc", 1}};
  std::vector<Word> words = build_words(counts, a.cp_ids, 0);
  // The test does not rely on the order build_words returns, so it sorts by ids first; the
  // expected counts follow that sorted order.
  std::sort(words.begin(), words.end(), [](const Word& x, const Word& y) { return x.ids < y.ids; });
  ASSERT_EQ(words.size(), 4u);
  const std::vector<std::vector<int32_t>> want_ids = {{0, 1}, {0, 1, 2}, {2}, {2, 1}};
  const std::vector<uint64_t> want_counts = {2, 1, 7, 2};
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].ids, want_ids[i]) << i;
    EXPECT_EQ(words[i].count, want_counts[i]) << i;
  }
}

TEST(BuildWords, MalformedUtf8DecodesToReplacementCharacter) {
  // A lone 0x80 is not valid UTF-8 and decodes to U+FFFD, which this map sends to id 1.
  CodepointIds cp_ids = {{'a', 0}, {0xFFFD, 1}};
  const std::vector<Word> words = build_words({{"a\x80", 1}}, cp_ids, 0);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].ids, (std::vector<int32_t>{0, 1}));
}

TEST(TrainBpe, GoldenMerges) {
  struct Case {
    const char* name;
    WordCounts counts;
    std::string letters;
    uint64_t min_pair_freq;
    Strings want;
  };
  // Target 1000 leaves room, so only pairs and min_pair_freq end training. For "aaa" with count 5,
  // (a, a) occurs twice for 10 and merges; then (aa, a) counts 5, which passes min 5 but not min
  // 6.
  const Case cases[] = {
      {"abab", {{"abab", 1}}, "ab", 1, {"a b", "ab ab"}},
      {"aaa both merges", {{"aaa", 5}}, "a", 5, {"a a", "aa a"}},
      {"aaa second below min", {{"aaa", 5}}, "a", 6, {"a a"}},
      {"best pair below min", {{"ab", 1}, {"cd", 1}}, "abcd", 2, {}},
      // The tie between (a, b) and (b, c) goes to the smaller left text.
      {"tie by left text", {{"abc", 1}}, "abc", 1, {"a b", "ab c"}},
      {"tie by right text", {{"ca", 1}, {"cb", 1}}, "abc", 1, {"c a", "c b"}},
      // Count-0 pairs stay valid with min_pair_freq 0 and come last.
      {"zero counts merge last", {{"abc", 1}}, "abc", 0, {"a b", "ab c", "b c"}},
      {"overlapping runs", {{"aaaa", 1}, {"aa", 1}}, "a", 1, {"a a", "aa aa"}},
  };
  for (const Case& c : cases) {
    const Trained t = train(c.counts, c.letters, 1000, c.min_pair_freq);
    EXPECT_EQ(t.merges, c.want) << c.name;
    // Each merge appends exactly one symbol, so the symbol count is the alphabet plus the merges.
    EXPECT_EQ(t.symbols.size(), c.letters.size() + c.want.size()) << c.name;
    EXPECT_EQ(t.stderr_text, "") << c.name;
  }
}

TEST(TrainBpe, RewritesWordsAndAppendsMergedSymbols) {
  const Trained abab = train({{"abab", 1}}, "ab", 1000, 1);
  // "abab" merges (a, b), which counts 2, into "ab ab"; then (ab, ab) counts 1 and leaves one
  // symbol.
  EXPECT_EQ(abab.symbols, (Strings{"a", "b", "ab", "abab"}));
  ASSERT_EQ(abab.words.size(), 1u);
  EXPECT_EQ(texts_of(abab.words[0], abab.symbols), (Strings{"abab"}));

  const Trained aaa = train({{"aaa", 5}}, "a", 1000, 6);
  ASSERT_EQ(aaa.words.size(), 1u);
  // The rewrite goes left to right, so "aaa" becomes "aa a", never "a aa".
  EXPECT_EQ(texts_of(aaa.words[0], aaa.symbols), (Strings{"aa", "a"}));
}

TEST(TrainBpe, StopsAtTargetAndSkipsLoopWhenTargetMet) {
  const WordCounts counts = {{"abcd", 3}};
  // The target counts all symbols: a four-letter alphabet leaves one merge at target 5, two at 6,
  // and none at 4 or 0.
  EXPECT_EQ(train(counts, "abcd", 5, 1).merges.size(), 1u);
  EXPECT_EQ(train(counts, "abcd", 6, 1).merges.size(), 2u);
  EXPECT_TRUE(train(counts, "abcd", 4, 1).merges.empty());
  EXPECT_TRUE(train(counts, "abcd", 0, 1).merges.empty());
}

TEST(TrainBpe, NoWordOfTwoSymbolsMeansNoMerge) {
  // Single-symbol words hold no pairs, so even min_pair_freq 0 yields no merge and no output.
  const Trained t = train({{"a", 4}, {"b", 4}}, "ab", 1000, 0);
  EXPECT_TRUE(t.merges.empty());
  EXPECT_EQ(t.stderr_text, "");
}

TEST(TrainBpe, ForbiddenTextIsNeverMerged) {
  // "ab" is the most frequent pair but spells a reserved token; the engine
  // goes on with the next pair and never makes that text.
  const Trained t = train({{"ab", 10}, {"bc", 3}}, "abc", 1000, 1, 0, {"ab", "zz"});
  EXPECT_EQ(t.merges, (Strings{"b c"}));
  EXPECT_EQ(std::count(t.symbols.begin(), t.symbols.end(), "ab"), 0);
}

TEST(TrainBpe, PairCapLines) {
  // The cap admits (a, b) and skips (c, d), in word order.
  std::vector<Word> words = {{{0, 1}, 1}, {{2, 3}, 1}};
  Strings symbols = {"a", "b", "c", "d"};
  Strings merges;
  testing::internal::CaptureStderr();
  // pair_max_entries 1 admits the first pair key met, (a, b), and skips (c, d); the skip is
  // reported once while the initial stats are built and again in the final total.
  train_bpe(words, symbols, merges, 1000, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pair cap active: skipped 1 new pair keys while building initial stats\n"
            "pair cap total skipped new pair keys: 1\n");
  EXPECT_EQ(merges, (Strings{"a b"}));

  // The end line comes also when the loop does not run, and counts the
  // skips of later merges too: (ab, c) cannot be entered once the cap is full.
  struct Case {
    uint64_t target;
    const char* want;
  };
  // In "abc" the cap admits (a, b) and skips (b, c). Target 3 equals the alphabet size, so no
  // merge runs and the total stays 1; with room, merging (a, b) creates (ab, c), which the full
  // cap skips as well, giving 2.
  for (const Case c : {Case{3, "pair cap active: skipped 1 new pair keys while building initial stats\n"
                                "pair cap total skipped new pair keys: 1\n"},
                       Case{1000, "pair cap active: skipped 1 new pair keys while building initial stats\n"
                                  "pair cap total skipped new pair keys: 2\n"}}) {
    std::vector<Word> w = {{{0, 1, 2}, 1}};
    Strings s = {"a", "b", "c"};
    Strings m;
    testing::internal::CaptureStderr();
    train_bpe(w, s, m, c.target, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << "target " << c.target;
  }
}

TEST(TrainBpe, ProgressLineEveryThousandMerges) {
  // 1001 two-symbol words of distinct symbols: exactly 1001 merges.
  std::vector<Word> words;
  Strings symbols;
  for (int i = 0; i < 1001; ++i) {
    symbols.push_back("l" + std::to_string(i));
    symbols.push_back("r" + std::to_string(i));
    words.push_back({{2 * i, 2 * i + 1}, 1});
  }
  Strings merges;
  testing::internal::CaptureStderr();
  // 2002 alphabet symbols and target 7002 ask for 5000 merges; the line appears at the 1000th
  // merge, and only once because the pairs run out at 1001.
  train_bpe(words, symbols, merges, 2002 + 5000, 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Merges: 1000/5000\n");
  EXPECT_EQ(merges.size(), 1001u);
}

namespace {

// Recounts every pair before each merge; same tie rule and same refusal of
// forbidden texts as the engine, none of its bookkeeping.
Strings naive_merges(std::vector<std::vector<int32_t>> words, const std::vector<uint64_t>& counts,
                     Strings symbols, uint64_t target, uint64_t min_pair_freq,
                     const std::set<std::string>& forbidden) {
  Strings merges;
  // Chosen pairs, including refused forbidden ones, are retired so that they are not picked again;
  // without this a refused pair would win every round and the loop would never end.
  std::set<std::pair<int32_t, int32_t>> retired;
  while (symbols.size() < target) {
    std::map<std::pair<int32_t, int32_t>, uint64_t> pairs;
    for (size_t w = 0; w < words.size(); ++w) {
      for (size_t i = 1; i < words[w].size(); ++i) {
        const auto p = std::make_pair(words[w][i - 1], words[w][i]);
        if (retired.count(p) == 0) pairs[p] += counts[w];
      }
    }
    const std::pair<int32_t, int32_t>* best = nullptr;
    uint64_t best_count = 0;
    // Iterates the map in key order; the best pair has the higher count, and ties go to the
    // smaller left text, then the smaller right text, then the smaller pair_key.
    for (const auto& [p, c] : pairs) {
      bool better = best == nullptr || c > best_count;
      if (!better && c == best_count) {
        const int l = symbols[p.first].compare(symbols[best->first]);
        const int r = symbols[p.second].compare(symbols[best->second]);
        better = l < 0 || (l == 0 && (r < 0 || (r == 0 && pair_key(p.first, p.second) <
                                                             pair_key(best->first, best->second))));
      }
      if (better) {
        best = &p;
        best_count = c;
      }
    }
    // Stops once no pair is left or the best one falls below min_pair_freq.
    if (best == nullptr || best_count < min_pair_freq) break;
    const auto [a, b] = *best;
    retired.insert(*best);
    const std::string text = symbols[a] + symbols[b];
    // A forbidden text adds no symbol, so the target is not used up and the next round takes the
    // next best pair.
    if (forbidden.count(text) != 0) continue;
    const int32_t n = static_cast<int32_t>(symbols.size());
    merges.push_back(symbols[a] + " " + symbols[b]);
    symbols.push_back(text);
    // Non-overlapping, left-to-right replacement, the same scan that turns "aaa" into "aa a".
    for (auto& ids : words) {
      std::vector<int32_t> out;
      for (size_t i = 0; i < ids.size();) {
        if (i + 1 < ids.size() && ids[i] == a && ids[i + 1] == b) {
          out.push_back(n);
          i += 2;
        } else {
          out.push_back(ids[i++]);
        }
      }
      ids = out;
    }
  }
  return merges;
}

}  // namespace

TEST(TrainBpe, MatchesNaiveRecountOnRandomTables) {
  std::mt19937 rng(12345);
  // Three- or five-letter alphabets keep ties frequent; every third round also forbids "ab" and
  // "ca".
  for (int round = 0; round < 400; ++round) {
    const std::string letters = round % 2 == 0 ? "abc" : "abcde";
    WordCounts counts;
    const int n_words = 1 + static_cast<int>(rng() % 12);
    for (int w = 0; w < n_words; ++w) {
      std::string word;
      const int len = 1 + static_cast<int>(rng() % 9);
      for (int i = 0; i < len; ++i) word += letters[rng() % letters.size()];
      counts[word] += 1 + rng() % 4;
    }
    const uint64_t min_pair_freq = 1 + rng() % 2;
    // Targets run from the alphabet size, which allows no merge, up to 29 symbols above it.
    const uint64_t target = letters.size() + rng() % 30;
    const std::vector<std::string> forbidden =
        round % 3 == 0 ? std::vector<std::string>{"ab", "ca"} : std::vector<std::string>{};

    const Trained t = train(counts, letters, target, min_pair_freq, 0, forbidden);

    const Alphabet a = make_alphabet(letters);
    // The oracle starts from the same build_words output, so both engines see the words in the
    // same order.
    const std::vector<Word> words = build_words(counts, a.cp_ids, 0);
    std::vector<std::vector<int32_t>> ids;
    std::vector<uint64_t> word_counts;
    for (const Word& w : words) {
      ids.push_back(w.ids);
      word_counts.push_back(w.count);
    }
    const Strings want = naive_merges(ids, word_counts, a.symbols, target, min_pair_freq,
                                      {forbidden.begin(), forbidden.end()});
    ASSERT_EQ(t.merges, want) << "round " << round;
  }
}
