/*
 * Tests the Unigram trainer from seed to output. build_unigram_seed counts substrings weighted by
 * word count and marks single code points as required; train_backend_unigram then prunes that seed
 * over its iterations down to the target and lays out the specials, the unknown token and the kept
 * pieces with their log scores. viterbi_segment over a piece trie is checked against a plain
 * first-character index. prune_unigram_pieces is checked for the order of the pieces it keeps.
 */
#include "training/unigram_trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>

#include "base/config.h"
#include "tokenizer/utf8.h"
#include "training/unigram_em.h"
#include "training/unigram_seed.h"
#include "training/unigram_trie.h"

namespace {

// min_freq 1 lets every word of a test's counts into training unless the test raises it.
Config unigram_config(uint64_t vocab_size) {
  Config config;
  config.trainer = TrainerKind::unigram;
  config.vocab_size = vocab_size;
  config.min_freq = 1;
  return config;
}

// Random words over a small alphabet, so that many substrings repeat.
WordCounts random_words(uint32_t seed, size_t n, const std::string& alphabet, size_t max_len) {
  std::mt19937 rng(seed);
  WordCounts counts;
  while (counts.size() < n) {
    std::string w;
    const size_t len = 1 + rng() % max_len;
    for (size_t i = 0; i < len; ++i) w.push_back(alphabet[rng() % alphabet.size()]);
    counts[w] += 1 + rng() % 9;
  }
  return counts;
}

const UnigramPiece* find_piece(const UnigramSeed& seed, const std::string& text) {
  for (const UnigramPiece& p : seed.pieces) {
    if (p.piece == text) return &p;
  }
  return nullptr;
}

TEST(UnigramSeed, CountsEveryOverlappingSubstringByWordCount) {
  Config config = unigram_config(1000);
  UnigramSeed seed;
  std::string err;
  ASSERT_TRUE(build_unigram_seed(config, {{"aaaa", 5}}, 1, seed, err)) << err;
  ASSERT_EQ(seed.pieces.size(), 4u);
  EXPECT_EQ(seed.required_count, 1u);
  // "aaaa" with count 5 holds "a" four times, so 4 × 5 = 20, and "aa" three times for 15, and so
  // on down to 5 for the word itself.
  const std::pair<const char*, double> expected[] = {
      {"a", 20}, {"aa", 15}, {"aaa", 10}, {"aaaa", 5}};
  double sum = 0;
  // Every freq carries 1e-6 on top of its count, and log_prob is the log of its share of the
  // summed freqs.
  for (const auto& [text, count] : expected) sum += count + 1e-6;
  for (const auto& [text, count] : expected) {
    const UnigramPiece* p = find_piece(seed, text);
    ASSERT_NE(p, nullptr) << text;
    EXPECT_DOUBLE_EQ(p->freq, count + 1e-6) << text;
    EXPECT_DOUBLE_EQ(p->log_prob, std::log((count + 1e-6) / sum)) << text;
    EXPECT_EQ(p->required, std::string(text) == "a");
  }

  // max_token_length 1 counts single code points only.
  config.max_token_length = 1;
  // "ab" with count 1 adds "b", and the two pieces come out in byte order.
  ASSERT_TRUE(build_unigram_seed(config, {{"aaaa", 5}, {"ab", 1}}, 1, seed, err));
  ASSERT_EQ(seed.pieces.size(), 2u);
  EXPECT_EQ(seed.pieces[0].piece, "a");
  EXPECT_EQ(seed.pieces[1].piece, "b");
}

TEST(UnigramSeed, TakesTheBestLongerSubstringsInCountThenByteOrder) {
  // Two-letter alphabet, so R = 2 and, with multiplier 0, 32 seed slots for
  // longer substrings; many of them tie on count, so byte order decides who
  // gets the last slots.
  Config config = unigram_config(3);
  config.unigram_seed_multiplier = 0;
  config.max_token_length = 5;
  const WordCounts counts = random_words(9, 60, "ab", 7);
  std::unordered_map<std::string, uint64_t> subs;
  // Expected counts are taken over every substring of 2 to 5 bytes, each occurrence weighted by
  // its word's count; single letters are left out because they are the required pieces.
  for (const auto& [w, c] : counts)
    for (size_t i = 0; i < w.size(); ++i)
      for (size_t len = 2; len <= 5 && i + len <= w.size(); ++len) subs[w.substr(i, len)] += c;
  std::vector<std::pair<std::string, uint64_t>> expected(subs.begin(), subs.end());
  // Count descending, then byte order: the order the seed must keep.
  std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  ASSERT_GT(expected.size(), 32u);
  expected.resize(32);

  UnigramSeed seed;
  std::string err;
  ASSERT_TRUE(build_unigram_seed(config, counts, 1, seed, err)) << err;
  ASSERT_EQ(seed.required_count, 2u);
  ASSERT_EQ(seed.pieces.size(), 34u);
  EXPECT_EQ(seed.pieces[0].piece, "a");  // required pieces first, byte order
  EXPECT_EQ(seed.pieces[1].piece, "b");
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(seed.pieces[2 + i].piece, expected[i].first) << i;
    EXPECT_DOUBLE_EQ(seed.pieces[2 + i].freq, double(expected[i].second) + 1e-6);
  }
}

TEST(UnigramSeed, EveryWordBelowMinFreqFails) {
  Config config = unigram_config(100);
  config.min_freq = 5;
  TrainArtifacts out;
  // A vocab set beforehand shows that the failure leaves the output untouched.
  out.vocab = {"keep"};
  std::string err;
  EXPECT_FALSE(train_backend_unigram(config, {{"ab", 4}, {"cd", 1}}, out, err));
  EXPECT_EQ(err, "no words survived min_freq for unigram");
  EXPECT_EQ(out.vocab, std::vector<std::string>{"keep"});
}

TEST(UnigramTrainer, PruneRatioOutsideZeroToOneFails) {
  // Zero, negative, above one, NaN and infinity must all be refused with the same message prefix
  // and no vocab; the run with 1.0 below shows the upper end is allowed.
  const double bad[] = {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double ratio : bad) {
    Config config = unigram_config(100);
    config.unigram_prune_ratio = ratio;
    TrainArtifacts out;
    std::string err;
    EXPECT_FALSE(train_backend_unigram(config, {{"ab", 4}}, out, err)) << ratio;
    // rfind at position 0 returning 0 means err starts with the prefix.
    EXPECT_EQ(err.rfind("unigram_prune_ratio must be a number in (0, 1]: ", 0), 0u) << err;
    EXPECT_TRUE(out.vocab.empty());
  }
  Config config = unigram_config(100);
  config.unigram_prune_ratio = 1.0;
  TrainArtifacts out;
  std::string err;
  EXPECT_TRUE(train_backend_unigram(config, {{"ab", 4}}, out, err)) << err;
}

TEST(UnigramTrainer, PrunesEachIterationByTheRatio) {
  // Target 100 (vocab_size 101 less one special), multiplier 4: 400 seeds.
  Config config = unigram_config(101);
  const WordCounts counts = random_words(7, 400, "abcde", 10);
  TrainArtifacts out;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(train_backend_unigram(config, counts, out, err)) << err;
  const std::string log = testing::internal::GetCapturedStderr();
  // The counts fit keeping three quarters each iteration, rounded up: 400 × 0.75 = 300, 300 × 0.75
  // = 225, and 225 × 0.75 = 168.75 gives 169. The last iteration goes straight to the target of
  // 100, whatever the ratio gives.
  EXPECT_EQ(log,
            "Unigram iter 1/4 vocab=300\nUnigram iter 2/4 vocab=225\n"
            "Unigram iter 3/4 vocab=169\nUnigram iter 4/4 vocab=100\n");
  EXPECT_EQ(out.vocab.size(), 101u);

  // One iteration prunes straight to the target; none writes no line.
  for (uint64_t iters : {1u, 0u}) {
    // config and out are reused, so each run must replace the earlier vocabulary rather than add
    // to it.
    config.unigram_em_iters = iters;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(train_backend_unigram(config, counts, out, err)) << err;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              iters == 1 ? "Unigram iter 1/1 vocab=100\n" : "");
    EXPECT_EQ(out.vocab.size(), 101u);
  }
}

TEST(UnigramTrainer, VocabularyLayoutAndScores) {
  Config config = unigram_config(40);
  config.special_tokens = {"<s>", "ab"};  // "ab" is also a frequent piece
  config.unk_token = "<unk>";
  const WordCounts counts = random_words(3, 300, "abcdef", 8);
  TrainArtifacts out;
  // Stale merges set beforehand must be cleared, since Unigram writes none.
  out.merges = {"stale"};
  out.has_merges = true;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(train_backend_unigram(config, counts, out, err)) << err;
  testing::internal::GetCapturedStderr();

  ASSERT_GE(out.vocab.size(), 9u);
  // The specials come in the given order, then the unknown token, and all three are scored -100.
  EXPECT_EQ(out.vocab[0], "<s>");
  EXPECT_EQ(out.vocab[1], "ab");
  EXPECT_EQ(out.vocab[2], "<unk>");
  // 37 kept pieces less the one equal to the special "ab".
  EXPECT_EQ(out.vocab.size(), 3u + 37u - 1u);
  ASSERT_EQ(out.scores.size(), out.vocab.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out.scores[i], -100.0);
  // Characters next, then longer pieces; every score a finite log share.
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(split_codepoints(out.vocab[i]).size(), 1u) << i;
  double mass = 0;
  // Each piece after the three fixed entries appears once, so the piece equal to the special "ab"
  // is not repeated.
  for (size_t i = 3; i < out.vocab.size(); ++i) {
    EXPECT_TRUE(std::isfinite(out.scores[i]));
    EXPECT_LE(out.scores[i], 0.0);
    mass += std::exp(out.scores[i]);
    EXPECT_EQ(std::count(out.vocab.begin(), out.vocab.end(), out.vocab[i]), 1);
  }
  EXPECT_LT(mass, 1.0);  // the share of the dropped "ab" is missing
  EXPECT_TRUE(out.merges.empty());
  EXPECT_FALSE(out.has_merges);

  // More distinct characters than room: every character survives.
  config = unigram_config(4);
  ASSERT_TRUE(train_backend_unigram(config, counts, out, err)) << err;
  EXPECT_EQ(out.vocab.size(), 1u + 6u);
}

TEST(UnigramTrainer, ResultDoesNotDependOnInsertionOrder) {
  const WordCounts base = random_words(11, 2000, "abcdefghij", 12);
  std::vector<std::pair<std::string, uint64_t>> entries(base.begin(), base.end());
  Config config = unigram_config(300);
  config.max_token_length = 6;
  TrainArtifacts first;
  std::string err;
  // Stderr stays captured across all three runs to keep their iteration lines out of the output.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(train_backend_unigram(config, base, first, err)) << err;
  for (uint32_t shuffle_seed : {1u, 2u}) {
    std::shuffle(entries.begin(), entries.end(), std::mt19937(shuffle_seed));
    // A shuffled order and a different bucket count change how the hash map iterates, but must not
    // change the trained vocab or scores.
    WordCounts other(entries.size() * (shuffle_seed + 2));
    for (const auto& e : entries) other.insert(e);
    TrainArtifacts again;
    ASSERT_TRUE(train_backend_unigram(config, other, again, err)) << err;
    EXPECT_EQ(again.vocab, first.vocab);
    EXPECT_EQ(again.scores, first.scores);
  }
  testing::internal::GetCapturedStderr();
}

// Segmentation as a first-character index over whole piece lists, longest
// first, compared code point by code point: the straightforward form.
std::vector<int32_t> reference_segment(const std::vector<uint32_t>& chars,
                                       const std::vector<UnigramPiece>& pieces) {
  std::unordered_map<uint32_t, std::vector<int32_t>> index;
  for (size_t p = 0; p < pieces.size(); ++p) index[pieces[p].chars[0]].push_back(int32_t(p));
  // The sort is stable, so pieces of equal length keep their order in pieces.
  for (auto& [cp, list] : index)
    std::stable_sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
      return pieces[a].chars.size() > pieces[b].chars.size();
    });
  const size_t n = chars.size();
  std::vector<double> best(n + 1, -std::numeric_limits<double>::infinity());
  std::vector<int32_t> start(n + 1, -1), piece(n + 1, -1);
  best[0] = 0;
  // Positions are visited in order and a new score must be strictly higher. So on a tie at an end,
  // the path whose last piece starts earliest, and is therefore longest, keeps that end.
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(best[i])) continue;
    auto it = index.find(chars[i]);
    if (it == index.end()) continue;
    for (int32_t p : it->second) {
      const auto& pc = pieces[p].chars;
      const size_t e = i + pc.size();
      if (e > n || !std::equal(pc.begin(), pc.end(), chars.begin() + long(i))) continue;
      const double x = best[i] + pieces[p].log_prob;
      if (x > best[e]) {
        best[e] = x;
        start[e] = int32_t(i);
        piece[e] = p;
      }
    }
  }
  std::vector<int32_t> out;
  if (std::isfinite(best[n])) {
    // Walk back along the start links. piece[0] stays -1, so the walk stops at the beginning, and
    // an empty word gives an empty result.
    for (size_t pos = n; pos >= 1 && piece[pos] >= 0; pos = size_t(start[pos])) out.push_back(piece[pos]);
    std::reverse(out.begin(), out.end());
  } else {
    // With no full spelling, each code point that begins some piece adds the last entry of its
    // longest-first list, which is a shortest such piece; code points that begin none are skipped.
    for (uint32_t cp : chars) {
      auto it = index.find(cp);
      if (it != index.end()) out.push_back(it->second.back());
    }
  }
  return out;
}

// freq and required keep their defaults, and the tests set them where needed.
UnigramPiece make_piece(const std::string& text, double log_prob) {
  UnigramPiece p;
  p.piece = text;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) p.chars.push_back(cp);
  p.log_prob = log_prob;
  return p;
}

TEST(UnigramViterbi, LongestLastPieceWinsTies) {
  struct Case {
    double a, b, ab;
  } cases[] = {{-2, -2, -2}, {-1, -3, -4}, {-0.5, -0.5, -1.0}};
  for (const Case& c : cases) {
    const std::vector<UnigramPiece> pieces = {make_piece("a", c.a), make_piece("b", c.b),
                                              make_piece("ab", c.ab)};
    const UnigramPieceTrie trie = build_unigram_piece_trie(pieces);
    ViterbiScratch scratch;
    std::vector<int32_t> seg;
    viterbi_segment(make_piece("ab", 0).chars, pieces, trie, scratch, seg);
    EXPECT_EQ(seg, std::vector<int32_t>{2}) << c.a << " " << c.b << " " << c.ab;
  }
}

TEST(UnigramViterbi, TrieMatchesFirstCharacterIndex) {
  std::mt19937 rng(5);
  const std::string alphabet = "abc";
  for (int round = 0; round < 200; ++round) {
    std::vector<UnigramPiece> pieces;
    std::unordered_map<std::string, bool> seen;
    // Few distinct log probs, so ties are common; sometimes a character is
    // missing, so some words cannot be spelled.
    const size_t n_pieces = 2 + rng() % 12;
    while (pieces.size() < n_pieces) {
      std::string t;
      const size_t len = 1 + rng() % 4;
      for (size_t i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
      if (seen[t]) continue;
      seen[t] = true;
      pieces.push_back(make_piece(t, -1.0 * double(1 + rng() % 3)));
    }
    const UnigramPieceTrie trie = build_unigram_piece_trie(pieces);
    ViterbiScratch scratch;
    std::vector<int32_t> seg;
    for (int w = 0; w < 20; ++w) {
      std::string word;
      // Lengths run from 0 to 8, so the empty word is tried too.
      const size_t len = rng() % 9;
      for (size_t i = 0; i < len; ++i) word.push_back(alphabet[rng() % alphabet.size()]);
      const std::vector<uint32_t> chars = make_piece(word, 0).chars;
      viterbi_segment(chars, pieces, trie, scratch, seg);
      const std::vector<int32_t> expected = reference_segment(chars, pieces);
      std::string spelled;
      for (int32_t p : expected) spelled += pieces[p].piece;
      // Exact agreement is required only when the reference found a full spelling.
      if (spelled == word) {
        EXPECT_EQ(seg, expected) << word;
        continue;
      }
      // Without a full path each character that begins a piece adds a
      // shortest such piece; which one among equals is not fixed.
      ASSERT_EQ(seg.size(), expected.size()) << word;
      for (size_t i = 0; i < seg.size(); ++i)
        EXPECT_EQ(pieces[seg[i]].chars.size(), pieces[expected[i]].chars.size()) << word;
    }
  }
}

TEST(UnigramPrune, KeepsRequiredThenMostFrequent) {
  std::vector<UnigramPiece> pieces = {make_piece("ab", 0), make_piece("x", 0), make_piece("ba", 0),
                                      make_piece("y", 0), make_piece("abc", 0)};
  // The single code points x and y are required; the rest compete on freq.
  const double freq[] = {5, 1, 7, 2, 5};
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].freq = freq[i];
    pieces[i].required = pieces[i].chars.size() == 1;
  }
  std::vector<UnigramPiece> unchanged = pieces;
  prune_unigram_pieces(unchanged, 5);
  EXPECT_EQ(unchanged[0].piece, "ab");  // keep >= size: order untouched

  std::vector<UnigramPiece> three = pieces;
  prune_unigram_pieces(three, 3);
  ASSERT_EQ(three.size(), 3u);
  // Required pieces come first, the more frequent y (2) before x (1), then the most frequent other
  // piece, ba (7).
  EXPECT_EQ(three[0].piece, "y");
  EXPECT_EQ(three[1].piece, "x");
  EXPECT_EQ(three[2].piece, "ba");

  std::vector<UnigramPiece> four = pieces;
  prune_unigram_pieces(four, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].piece, "ab");  // equal freq: "ab" before "abc"

  std::vector<UnigramPiece> one = pieces;
  prune_unigram_pieces(one, 1);
  EXPECT_EQ(one.size(), 2u);  // never below the required pieces
}

}  // namespace
