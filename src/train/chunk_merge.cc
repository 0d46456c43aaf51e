#include "train/chunk_merge.h"

#include <algorithm>

#include "input/progress_tracker.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/config.h"
#include "train/saturating.h"
#include "train/top_k_cut.h"

namespace {

constexpr uint64_t kReservedEntriesPerChunk = 1024;

// How many entries to size the table for up front: 1024 per chunk, but never
// more than the chunks' headers announce in all (up to the first chunk that
// does not read; the merge stops there anyway) nor, with a cap, more than
// the cap plus the largest chunk, so a bogus chunk count cannot allocate.
uint64_t entries_to_reserve(const Config& config, uint64_t chunk_count, uint64_t global_cap) {
  const uint64_t wanted = saturating_mul(chunk_count, kReservedEntriesPerChunk);
  uint64_t announced = 0;
  uint64_t largest = 0;
  for (uint64_t id = 0; id < chunk_count && announced < wanted; ++id) {
    ChunkHeader header;
    if (!read_checked_chunk_header(chunk_path_for_id(config, id), header)) break;
    announced = saturating_add(announced, header.entries);
    largest = std::max(largest, header.entries);
  }
  uint64_t reserve = std::min(wanted, announced);
  if (global_cap != 0) reserve = std::min(reserve, saturating_add(global_cap, largest));
  return reserve;
}

}  // namespace

bool merge_count_chunks(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                        WordCounts& counts, uint64_t& docs, std::string& err) {
  docs = 0;
  counts.clear();
  if (chunk_count == 0) {
    err = "no chunks to merge";
    return false;
  }
  counts.reserve(entries_to_reserve(config, chunk_count, global_cap));
  ProgressTracker progress(chunk_count, "merging", config.progress_interval_ms, "chunks");
  for (uint64_t id = 0; id < chunk_count; ++id) {
    const std::string path = chunk_path_for_id(config, id);
    if (!merge_chunk_file(path, counts, &docs)) {
      err = "failed to read chunk: " + path;
      return false;
    }
    if (global_cap != 0 && counts.size() > global_cap) {
      counts = prune_counts_top_k(counts, global_cap);
    }
    progress.add(1, 0);
  }
  progress.finish();
  return true;
}

void add_chunk_counts(const ChunkCounts& chunk, WordCounts& totals) {
  for (const auto& [word, count] : chunk) {
    uint64_t& total = totals.try_emplace(word, 0).first->second;
    total = saturating_add(total, uint64_t{count});
  }
}
