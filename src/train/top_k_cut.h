#pragma once
// Cutting a count table down to its most frequent words, which is what keeps
// the memory of counting bounded.
//
// A cut keeps the k entries that come first when entries are ordered by
// count, higher first, and among equal counts by the word's bytes, smaller
// first. So what survives is a function of the table's contents alone, not
// of its insertion order, bucket count or the thread that filled it. Cuts
// select in linear average time (no sort) and drop the other entries in place.

#include <cstdint>
#include <vector>

#include "train/chunk_counts.h"
#include "training/word_counts.h"

// The min(k, size) first entries of `counts` (none for k = 0); `counts` is
// left empty, so callers assign the result back to it.
ChunkCounts reduce_top_k(ChunkCounts& counts, uint64_t k);

// The k first entries of `counts` when 0 < k < size, else all of them,
// handed over without copying; `counts` is left empty.
WordCounts prune_counts_top_k(WordCounts& counts, uint64_t k);

// The same cut over a table kept in parts (no word in two parts): the first
// k entries of all parts together stay, each in its part; nothing changes
// when k is 0 or not below their total size.
void prune_shards_top_k(std::vector<WordCounts>& shards, uint64_t k);
