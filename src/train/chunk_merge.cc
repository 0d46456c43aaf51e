#include "train/chunk_merge.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/thread_runtime.h"
#include "input/progress_tracker.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/saturating.h"
#include "train/top_k_cut.h"
#include "train/train_caps.h"

namespace {

// The merged table is kept in parts by a hash of the word, one thread each
// per chunk: the table is too large for the caches, so a lone thread spends
// its time waiting on memory. No word is in two parts, so the parts together
// hold exactly what one table would.
size_t part_of(uint64_t hash, size_t parts) {
  return static_cast<size_t>(((hash >> 32) * parts) >> 32);
}

// False when the part is full.
bool add_to_part(const ChunkRecords& records, size_t part, size_t parts, MergeTable& table) {
  bool added = true;
  for_each_chunk_record(records, [&](std::string_view word, uint32_t count) {
    const uint64_t hash = std::hash<std::string_view>{}(word);
    if (added && (parts == 1 || part_of(hash, parts) == part)) added = table.add(word, hash, count);
  });
  return added;
}

struct ChunkAdded {
  bool next_read = true;
  bool all_added = true;
};

// The first exception of the threads that add one chunk, passed on to the
// caller once they are all joined.
class FirstException {
 public:
  void keep_current() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = std::current_exception();
  }
  void rethrow_if_any() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Adds one chunk's records to every part: on new threads while this thread
// reads the next chunk, then waits for them. A thread the system refuses
// leaves its part to this thread; nothing fails for it. What any of them
// throws (running out of memory) is thrown here after all are joined.
ChunkAdded add_chunk_reading_next(const ChunkRecords& current, WordCountParts& parts,
                                  const std::function<bool(ChunkRecords&)>& read_next,
                                  ChunkRecords& next) {
  std::atomic<bool> all_added{true};
  FirstException thrown;
  auto add = [&current, &parts, &all_added, &thrown](size_t part) {
    try {
      if (!add_to_part(current, part, parts.size(), parts[part])) all_added.store(false);
    } catch (...) {
      thrown.keep_current();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> own;
  // Parts whose helper found no memory for its runtime data: added here
  // once the helpers are joined.
  const std::unique_ptr<std::atomic<bool>[]> left(new std::atomic<bool>[parts.size()]());
  ChunkAdded result;
  try {
    helpers.reserve(parts.size());
    own.reserve(parts.size());
    for (size_t part = 0; part < parts.size(); ++part) {
      if (parts.size() == 1) {
        own.push_back(part);
        continue;
      }
      try {
        helpers.emplace_back([&add, &left, part] {
          if (!claim_new_thread_runtime()) return left[part].store(true);
          add(part);
        });
      } catch (const std::exception&) {
        own.push_back(part);
      }
    }
    result.next_read = !read_next || read_next(next);
    for (size_t part : own) add(part);
  } catch (...) {
    thrown.keep_current();
  }
  for (std::thread& helper : helpers) helper.join();
  for (size_t part = 0; part < parts.size(); ++part) {
    if (left[part].load()) add(part);
  }
  thrown.rethrow_if_any();
  result.all_added = all_added.load();
  return result;
}

// The global cap's cut over all parts together: the same entries stay as
// in a cut of one table.
void keep_first_k(WordCountParts& parts, uint64_t k) {
  const CutLine line = find_cut_line(
      [&parts](auto&& fn) {
        for (const MergeTable& part : parts) part.for_each(fn);
      },
      k);
  for (MergeTable& part : parts) {
    part.retain([&line](std::string_view word, uint64_t count) { return kept_by_cut(line, word, count); });
  }
}

}  // namespace

bool merge_count_chunk_parts(const Config& config, uint64_t chunk_count, uint64_t global_cap,
                             WordCountParts& parts, uint64_t& docs, std::string& err,
                             const HeldFolder* chunk_folder) {
  docs = 0;
  parts.assign(1, MergeTable());
  if (chunk_count == 0) {
    err = "no chunks to merge";
    return false;
  }
  parts.assign(merge_thread_count(config), MergeTable());
  ProgressTracker progress(chunk_count, "merging", config.progress_interval_ms, "chunks");

  // Through the held folder when there is one: the chunks the run wrote,
  // whatever has been put at the folder's name since.
  auto read_chunk = [&config, chunk_folder](uint64_t id, ChunkRecords& records) {
    return chunk_folder != nullptr
               ? read_chunk_records_in(chunk_folder->fd, chunk_file_name(id), records)
               : read_chunk_records(chunk_path_for_id(config, id), records);
  };
  ChunkRecords current;
  ChunkRecords next;
  uint64_t at = 0;  // the chunk read last
  bool read = read_chunk(0, current);
  for (uint64_t id = 0; read && id < chunk_count; ++id) {
    std::function<bool(ChunkRecords&)> read_next;
    if (id + 1 < chunk_count) {
      read_next = [&read_chunk, id](ChunkRecords& records) { return read_chunk(id + 1, records); };
    }
    const ChunkAdded added = add_chunk_reading_next(current, parts, read_next, next);
    if (!added.all_added) {
      err = "too many distinct words to merge (more than " + std::to_string(MergeTable::kMaxEntries) +
            " in one of " + std::to_string(parts.size()) + " parts): " + chunk_path_for_id(config, id);
      return false;
    }
    docs = saturating_add(docs, current.header.docs);
    if (global_cap != 0 && total_entries(parts) > global_cap) keep_first_k(parts, global_cap);
    progress.add(1, 0);
    read = added.next_read;
    at = read_next ? id + 1 : id;
    std::swap(current, next);
  }
  if (!read) {
    err = "failed to read chunk: " + chunk_path_for_id(config, at);
    return false;
  }
  progress.finish();
  return true;
}

uint64_t total_entries(const WordCountParts& parts) {
  uint64_t n = 0;
  for (const MergeTable& part : parts) n += part.size();
  return n;
}

bool any_entry_at_least(const WordCountParts& parts, uint64_t min_count) {
  bool found = false;
  for (const MergeTable& part : parts) {
    part.for_each([&](std::string_view, uint64_t count) { found = found || count >= min_count; });
    if (found) return true;
  }
  return false;
}

void join_word_count_parts(WordCountParts& parts, uint64_t min_count, WordCounts& counts) {
  counts.clear();
  uint64_t kept = 0;
  for (const MergeTable& part : parts) {
    part.for_each([&](std::string_view, uint64_t count) { kept += count >= min_count ? 1 : 0; });
  }
  counts.reserve(kept);
  for (MergeTable& part : parts) {
    part.for_each([&](std::string_view word, uint64_t count) {
      if (count >= min_count) counts.emplace(word, count);
    });
    part = MergeTable();  // each part's memory goes back as soon as it is copied
  }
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
