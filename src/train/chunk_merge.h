#pragma once
// Summing a run's chunk files into the global word counts.

#include <cstdint>
#include <string>

#include "train/chunk_counts.h"
#include "training/word_counts.h"

struct Config;

// Reads chunk files 0 to chunk_count - 1 of `config.chunk_dir`, in id order,
// into `counts` (emptied first) and sums their headers' docs into `docs`
// (set to 0 first). With a nonzero `global_cap`, the table is cut to that
// many entries (prune_counts_top_k) whenever a chunk leaves it larger, so a
// word dropped by a cut re-enters later with the later chunks' counts alone.
// Shows a "merging" progress line counting chunks. False with "no chunks to
// merge" for a chunk count of 0, or with "failed to read chunk: " + path at
// the first chunk that is missing or damaged (no later chunk is read); the
// table and the total then hold what came before, and the caller drops them.
bool merge_count_chunks(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                        WordCounts& counts, uint64_t& docs, std::string& err);

// Adds a batch table into global counts in memory, sums saturating.
void add_chunk_counts(const ChunkCounts& chunk, WordCounts& totals);
