/*
 * Maintains the index of low-count entries, so the cap cut can drop entries from the front of an
 * ordered set instead of scanning the ChunkCounts table. build_cap_cut_index picks a level and
 * fills the set. note_count_change keeps the set current as counts change. drop_last_entries
 * removes entries from both the set and the table.
 */
#include "train/cap_cut_index.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// Levels above this are not worth following: the index would hold most of
// the table.
constexpr uint32_t kMostLevel = 64;

}  // namespace

void build_cap_cut_index(const ChunkCounts& counts, uint64_t cap, CapCutIndex& index) {
  clear_cap_cut_index(index);
  std::array<uint64_t, kMostLevel + 1> at_count{};
  for (const auto& entry : counts) {
    // A histogram of counts 1..kMostLevel. Higher counts are never indexed.
    if (entry.second <= kMostLevel) ++at_count[entry.second];
  }
  // Example: with cap 1000 and 5000 entries, wanted is 250. It is never below 1 and never above
  // the table size.
  const uint64_t wanted = std::max<uint64_t>(1, std::min<uint64_t>(counts.size(), cap / 4));
  uint64_t held = 0;
  uint32_t level = 1;
  // The level rises until the entries at or below it reach wanted, and stops at kMostLevel.
  for (; level < kMostLevel; ++level) {
    held += at_count[level];
    if (held >= wanted) break;
  }
  index.level = level;
  for (const auto& entry : counts) {
    if (entry.second <= level) index.low.insert(CapCutEntry{entry.second, entry.first});
  }
  index.built = true;
}

void clear_cap_cut_index(CapCutIndex& index) {
  index.low.clear();
  index.built = false;
  index.level = 0;
}

bool drop_last_entries(ChunkCounts& counts, CapCutIndex& index, uint64_t n) {
  std::string key;
  for (; n > 0 && !index.low.empty(); --n) {
    const auto first = index.low.begin();
    // The word views the table's key, so it is copied before the set entry is erased and then used
    // to erase from counts.
    key.assign(first->word);
    index.low.erase(first);
    counts.erase(key);
  }
  // Returns true only when all n entries came from the index.
  return n == 0;
}
