#pragma once
// Summing a run's chunk files into the global word counts.

#include <cstdint>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "train/chunk_counts.h"
#include "train/merge_table.h"
#include "training/word_counts.h"

struct Config;

// Reads chunk files 0 to chunk_count - 1 of `config.chunk_dir`, in id order,
// into `counts` (emptied first) and sums their headers' docs into `docs`
// (set to 0 first). With a nonzero `global_cap`, the table is cut to that
// many entries (the cut of top_k_cut.h) whenever a chunk leaves it larger, so a
// word dropped by a cut re-enters later with the later chunks' counts alone.
// Shows a "merging" progress line counting chunks. False with "no chunks to
// merge" for a chunk count of 0, or with "failed to read chunk: " + path at
// the first chunk that is missing or damaged (no later chunk is read); the
// table and the total then hold what came before, and the caller drops them.
// Runs on merge_thread_count(config) threads; the result does not depend
// on how many.
bool merge_count_chunks(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                        WordCounts& counts, uint64_t& docs, std::string& err);

// The merged table in parts, split by a hash of the word (no word is in two
// parts), as the merge's threads fill it.
using WordCountParts = std::vector<MergeTable>;

// merge_count_chunks with the table left in its parts. With `chunk_folder`,
// the chunks are read from that held folder (the chunk folder, opened once
// by the job), whatever stands at its name now; messages still name them by
// their paths.
bool merge_count_chunk_parts(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                             WordCountParts& parts, uint64_t& docs, std::string& err,
                             const HeldFolder* chunk_folder = nullptr);

// Entries of all parts together.
uint64_t total_entries(const WordCountParts& parts);

// True when some entry of the parts is counted at least `min_count` times.
bool any_entry_at_least(const WordCountParts& parts, uint64_t min_count);

// Copies every entry counted at least `min_count` times into `counts` (the
// others are dropped; 0 or 1 keeps all), freeing each part once it is
// copied, and leaves `parts` empty.
void join_word_count_parts(WordCountParts& parts, uint64_t min_count, WordCounts& counts);

// The threads a merge uses: `threads` (0 = all), at most the hardware's.
uint64_t merge_thread_count(const Config& config);

// Adds a batch table into global counts in memory, sums saturating.
void add_chunk_counts(const ChunkCounts& chunk, WordCounts& totals);
