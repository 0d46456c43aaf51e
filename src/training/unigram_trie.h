#pragma once
// Best segmentation of a word into Unigram pieces. A trie over the pieces'
// code points lets each start position visit only the pieces that really
// match there, instead of every piece that shares its first character.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "training/unigram_seed.h"

// A code-point trie over a piece list; node 0 is the root. Built for one
// list and valid until that list changes.
struct UnigramPieceTrie {
  std::vector<int32_t> node_piece;  // piece position ending at a node, or -1
  // Open-addressing edge table: key (parent << 32 | code point), empty when
  // the key is kNoEdge.
  std::vector<uint64_t> edge_keys;
  std::vector<int32_t> edge_child;
  uint64_t edge_mask = 0;
  // For each first code point, the piece with the fewest code points that
  // starts with it (the earliest such position on ties).
  std::unordered_map<uint32_t, int32_t> shortest_by_first;
};

// Work lists of one segmentation, kept by the caller to avoid reallocating
// them for every word.
struct ViterbiScratch {
  std::vector<double> best;
  std::vector<int32_t> start;
  std::vector<int32_t> piece;
};

// Indexes every piece of `pieces` with at least one code point.
UnigramPieceTrie build_unigram_piece_trie(const std::vector<UnigramPiece>& pieces);

// Fills `out` with the positions of the best-scoring segmentation of `chars`
// (sum of log_prob) in text order. Only a strictly better score replaces a
// path and starts are tried left to right, so among equal scores the path
// whose last piece starts earliest (the longest last piece) wins. When no
// segmentation spells the whole word, `out` holds, for each code point that
// begins some piece, the shortest piece beginning with it. Empty for no
// code points. Never fails.
void viterbi_segment(const std::vector<uint32_t>& chars, const std::vector<UnigramPiece>& pieces,
                     const UnigramPieceTrie& trie, ViterbiScratch& scratch,
                     std::vector<int32_t>& out);
