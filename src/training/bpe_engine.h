#pragma once
// The BPE merge engine shared by the byte-level and character-level trainers:
// words as symbol ids, pair counts and a where-used index updated per merge,
// and a lazy max-heap of pair counts.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "training/word_counts.h"

// One training word: its symbols from left to right and its corpus count.
struct Word {
  std::vector<int32_t> ids;
  uint64_t count = 0;
};

// Code point to the id of the symbol that stands for it.
using CodepointIds = std::unordered_map<uint32_t, int32_t>;

// The 64-bit key of a symbol pair: left id in the high half, right id in the
// low half.
inline uint64_t pair_key(int32_t left, int32_t right) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32) |
         static_cast<uint64_t>(static_cast<uint32_t>(right));
}

// The training words of `counts`: words counted fewer than `min_freq` times,
// empty words and words with a code point missing from `cp_ids` are dropped.
// The order follows the hash map's walk. Never fails.
std::vector<Word> build_words(const WordCounts& counts, const CodepointIds& cp_ids,
                              uint64_t min_freq);

// Merges the most frequent adjacent pair again and again, appending one symbol
// to `symbols` and one "left right" rule to `merges` per merge, until
// `symbols` holds `target` entries, the best pair is counted fewer than
// `min_pair_freq` times, or no pair is left. Equal counts go to the pair whose
// left text, then right text, is smaller in byte order. A pair whose merged
// text equals one of `forbidden_texts` is never merged. `pair_max_entries`
// (0 = no cap) bounds the distinct pairs counted; skipped pairs are reported
// on stderr; under a cap the words are first sorted (count, then ids) so the
// kept pairs do not depend on their order. `words` is rewritten in place and
// may be reordered. Requires fewer than 2^32 words and 2^31 symbols; never
// fails otherwise.
void train_bpe(std::vector<Word>& words, std::vector<std::string>& symbols,
               std::vector<std::string>& merges, uint64_t target, uint64_t min_pair_freq,
               uint64_t pair_max_entries,
               const std::vector<std::string>& forbidden_texts = {});
