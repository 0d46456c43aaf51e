#pragma once
// The first half of Unigram training: substring candidates counted over the
// word table, and the seed vocabulary (every character of a counted word plus
// the most frequent longer substrings) with its initial log probabilities.

#include <cstdint>
#include <string>
#include <vector>

#include "training/word_counts.h"

struct Config;

// One counted word prepared for segmentation. `chars` holds its code points
// as next_codepoint decodes them (the values split_codepoints re-encodes).
struct UnigramWord {
  std::vector<uint32_t> chars;
  uint64_t count = 0;
};

// One piece of the vocabulary under construction. `piece` is the UTF-8 text
// of `chars`; `required` marks single characters of counted words, which are
// never pruned.
struct UnigramPiece {
  std::string piece;
  std::vector<uint32_t> chars;
  double freq = 0.0;
  double log_prob = 0.0;
  bool required = false;
};

// Everything the EM half needs from the seed step.
struct UnigramSeed {
  std::vector<UnigramPiece> pieces;  // required pieces first, in byte order of their texts
  std::vector<UnigramWord> words;    // in byte order of the word texts
  uint64_t target_size = 0;          // pieces to keep, never below required_count
  uint64_t required_count = 0;       // R: the number of required pieces
};

// Sets every piece's log_prob to the natural log of its share of all freq.
// A freq that is not above 0 (NaN included) is first raised to 1e-12, so
// every log_prob is finite. An empty list stays as it is.
void normalize_piece_log_probs(std::vector<UnigramPiece>& pieces);

// The order of pruning and of the final vocabulary: required pieces first,
// then freq descending, then text ascending by unsigned bytes.
bool unigram_piece_before(const UnigramPiece& a, const UnigramPiece& b);

// Builds the seed from the words counted at least min_freq times, for a
// vocabulary whose first `special_count` entries are the special tokens.
// Fails with "no words survived min_freq for unigram" when no such word has a
// code point, or "failed to build unigram seed vocabulary" when the seed is
// empty; `seed` is unspecified after a failure. The result does not depend on
// the walk order of `counts`.
bool build_unigram_seed(const Config& config, const WordCounts& counts, uint64_t special_count,
                        UnigramSeed& seed, std::string& err);
