#pragma once
// The second half of Unigram training: hard EM over the seed pieces (each
// word adds its count to the pieces of its best segmentation), pruning
// towards the target size, and the final piece order.

#include <cstdint>
#include <vector>

#include "training/unigram_seed.h"

// Keeps the first max(keep, required pieces) pieces in unigram_piece_before
// order and leaves them in that order. When `keep` is at least the piece
// count nothing changes, not even the order.
void prune_unigram_pieces(std::vector<UnigramPiece>& pieces, uint64_t keep);

// Runs `em_iters` iterations over `seed`: segment every word, re-estimate
// freq and log_prob, then prune to the larger of the target size and
// ceil(n * prune_ratio) (the last iteration to the target size alone). One
// "Unigram iter t/K vocab=N" line per iteration goes to stderr. Afterwards
// the pieces are pruned to the target size, renormalised over the kept
// pieces and sorted in unigram_piece_before order. `prune_ratio` must lie in
// (0, 1]; the caller checks it. Never fails.
void run_unigram_em(UnigramSeed& seed, uint64_t em_iters, double prune_ratio);
