#include "training/unigram_em.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "training/unigram_trie.h"

namespace {

// Every word adds its count to each piece of its best segmentation (twice
// for a piece used twice). Counts are whole numbers, so the sums do not
// depend on the order of the words.
std::vector<double> count_piece_uses(const UnigramSeed& seed) {
  const std::vector<UnigramPiece>& pieces = seed.pieces;
  const UnigramPieceTrie trie = build_unigram_piece_trie(pieces);
  std::vector<double> uses(pieces.size(), 0.0);
  ViterbiScratch scratch;
  std::vector<int32_t> seg;
  for (const UnigramWord& word : seed.words) {
    viterbi_segment(word.chars, pieces, trie, scratch, seg);
    const double c = static_cast<double>(word.count);
    for (int32_t p : seg) {
      if (p >= 0 && static_cast<size_t>(p) < uses.size()) uses[p] += c;
    }
  }
  return uses;
}

}  // namespace

void prune_unigram_pieces(std::vector<UnigramPiece>& pieces, uint64_t keep) {
  if (keep >= pieces.size()) return;
  std::sort(pieces.begin(), pieces.end(), unigram_piece_before);
  uint64_t required = 0;
  for (const UnigramPiece& p : pieces) required += p.required ? 1 : 0;
  pieces.resize(static_cast<size_t>(std::max(keep, required)));
}

void run_unigram_em(UnigramSeed& seed, uint64_t em_iters, double prune_ratio) {
  std::vector<UnigramPiece>& pieces = seed.pieces;
  for (uint64_t t = 1; t <= em_iters; ++t) {
    const std::vector<double> uses = count_piece_uses(seed);
    for (size_t p = 0; p < pieces.size(); ++p) {
      // A required piece no segmentation used keeps a small positive share.
      const double used = uses[p] + (pieces[p].required ? 0.001 : 0.0);
      pieces[p].freq = used + 1e-12;
    }
    normalize_piece_log_probs(pieces);
    uint64_t keep = seed.target_size;
    if (t < em_iters) {
      const double scaled = std::ceil(static_cast<double>(pieces.size()) * prune_ratio);
      const uint64_t by_ratio = static_cast<uint64_t>(scaled);
      if (by_ratio > keep) keep = by_ratio;
    }
    prune_unigram_pieces(pieces, keep);
    std::fprintf(stderr, "Unigram iter %llu/%llu vocab=%llu\n", static_cast<unsigned long long>(t),
                 static_cast<unsigned long long>(em_iters),
                 static_cast<unsigned long long>(pieces.size()));
  }
  prune_unigram_pieces(pieces, seed.target_size);
  normalize_piece_log_probs(pieces);
  std::sort(pieces.begin(), pieces.end(), unigram_piece_before);
}
