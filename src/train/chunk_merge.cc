#include "train/chunk_merge.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "input/progress_tracker.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/config.h"
#include "train/saturating.h"
#include "train/top_k_cut.h"
#include "train/train_caps.h"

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

// The merged table is kept in parts by a hash of the word, one thread each
// per chunk: the table is too large for the caches, so a lone thread spends
// its time waiting on memory. No word is in two parts, so the parts together
// hold exactly what one table would.
size_t part_of(std::string_view word, size_t parts) {
  const uint64_t h = std::hash<std::string_view>{}(word);
  return static_cast<size_t>(((h >> 32) * parts) >> 32);
}

void add_to_part(const ChunkRecords& records, size_t part, size_t parts, WordCounts& table) {
  std::string key;  // scratch: a word already present costs no allocation
  for_each_chunk_record(records, [&](std::string_view word, uint32_t count) {
    if (parts > 1 && part_of(word, parts) != part) return;
    key.assign(word);
    uint64_t& total = table.try_emplace(key, 0).first->second;
    total = saturating_add(total, uint64_t{count});
  });
}

// Adds one chunk's records to every part: on new threads while this thread
// reads the next chunk, then waits for them. A thread the system refuses
// leaves its part to this thread; nothing fails for it.
bool add_chunk_reading_next(const ChunkRecords& current, std::vector<WordCounts>& parts,
                            const std::string& next_path, ChunkRecords& next) {
  std::vector<std::thread> helpers;
  std::vector<size_t> own;
  for (size_t part = 0; part < parts.size(); ++part) {
    if (parts.size() == 1) {
      own.push_back(part);
      continue;
    }
    try {
      helpers.emplace_back(
          [&current, &parts, part] { add_to_part(current, part, parts.size(), parts[part]); });
    } catch (const std::exception&) {
      own.push_back(part);
    }
  }
  const bool next_read = next_path.empty() || read_chunk_records(next_path, next);
  for (size_t part : own) add_to_part(current, part, parts.size(), parts[part]);
  for (std::thread& helper : helpers) helper.join();
  return next_read;
}

}  // namespace

bool merge_count_chunk_parts(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                             WordCountParts& parts, uint64_t& docs, std::string& err) {
  docs = 0;
  parts.assign(1, WordCounts());
  if (chunk_count == 0) {
    err = "no chunks to merge";
    return false;
  }
  parts.assign(merge_thread_count(config), WordCounts());
  const uint64_t reserve = entries_to_reserve(config, chunk_count, global_cap);
  for (WordCounts& part : parts) part.reserve(reserve / parts.size() + 1);
  ProgressTracker progress(chunk_count, "merging", config.progress_interval_ms, "chunks");

  ChunkRecords current;
  ChunkRecords next;
  std::string path = chunk_path_for_id(config, 0);
  bool read = read_chunk_records(path, current);
  for (uint64_t id = 0; read && id < chunk_count; ++id) {
    const std::string next_path = id + 1 < chunk_count ? chunk_path_for_id(config, id + 1) : "";
    const bool next_read = add_chunk_reading_next(current, parts, next_path, next);
    docs = saturating_add(docs, current.header.docs);
    if (global_cap != 0 && total_entries(parts) > global_cap) prune_shards_top_k(parts, global_cap);
    progress.add(1, 0);
    read = next_read;
    path = next_path;
    std::swap(current, next);
  }
  if (!read) {
    err = "failed to read chunk: " + path;
    return false;
  }
  progress.finish();
  return true;
}

uint64_t total_entries(const WordCountParts& parts) {
  uint64_t n = 0;
  for (const WordCounts& part : parts) n += part.size();
  return n;
}

bool any_entry_at_least(const WordCountParts& parts, uint64_t min_count) {
  for (const WordCounts& part : parts) {
    for (const auto& entry : part) {
      if (entry.second >= min_count) return true;
    }
  }
  return false;
}

void join_word_count_parts(WordCountParts& parts, uint64_t min_count, WordCounts& counts) {
  counts.clear();
  if (parts.empty()) return;
  if (min_count > 1) {
    // The kept words are copied into fresh blocks and the parts freed whole:
    // their pages then go back to the system, where dropping the rare words
    // one by one would leave every page partly in use.
    uint64_t kept = 0;
    for (const WordCounts& part : parts) {
      for (const auto& entry : part) kept += entry.second >= min_count ? 1 : 0;
    }
    counts.reserve(kept);
    for (const WordCounts& part : parts) {
      for (const auto& entry : part) {
        if (entry.second >= min_count) counts.emplace(entry.first, entry.second);
      }
    }
    parts.clear();
    return;
  }
  const uint64_t total = total_entries(parts);
  counts = std::move(parts[0]);
  counts.reserve(total);
  // Nodes move over whole: no word is copied.
  for (size_t i = 1; i < parts.size(); ++i) counts.merge(parts[i]);
  parts.clear();
}

bool merge_count_chunks(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                        WordCounts& counts, uint64_t& docs, std::string& err) {
  WordCountParts parts;
  const bool merged = merge_count_chunk_parts(config, chunk_count, global_cap, parts, docs, err);
  join_word_count_parts(parts, 0, counts);
  return merged;
}

uint64_t merge_thread_count(const Config& config) {
  const uint64_t hardware = hardware_thread_count();
  const uint64_t wanted = config.threads == 0 ? hardware : config.threads;
  return std::max<uint64_t>(1, std::min(wanted, hardware));
}

void add_chunk_counts(const ChunkCounts& chunk, WordCounts& totals) {
  for (const auto& [word, count] : chunk) {
    uint64_t& total = totals.try_emplace(word, 0).first->second;
    total = saturating_add(total, uint64_t{count});
  }
}
