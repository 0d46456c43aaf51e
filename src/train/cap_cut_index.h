#pragma once
// What keeps the per-document cap cut of a batch table cheap. Once a table
// has been cut to its cap, each further document adds a few words and the
// cut drops as many: the entries that come last in cut order (lowest count,
// then largest word). The index holds, in that order, every entry whose count
// is at most a level, so a cut takes those from its front instead of
// scanning the whole table; its result is exactly that of a full cut.

#include <cstdint>
#include <set>
#include <string_view>

#include "train/chunk_counts.h"

struct CapCutEntry {
  uint32_t count = 0;
  std::string_view word;  // the table's own key: table nodes never move
};

// The first entry is the first a cut drops.
struct CapCutOrder {
  bool operator()(const CapCutEntry& a, const CapCutEntry& b) const {
    return a.count != b.count ? a.count < b.count : a.word > b.word;
  }
};

struct CapCutIndex {
  bool built = false;
  uint32_t level = 0;  // every entry with a count up to this is in `low`
  std::set<CapCutEntry, CapCutOrder> low;
};

// Indexes `counts`, with a level that takes in at least a quarter of `cap`
// entries where the counts allow.
void build_cap_cut_index(const ChunkCounts& counts, uint64_t cap, CapCutIndex& index);

// Forgets everything (the table was changed behind the index's back).
void clear_cap_cut_index(CapCutIndex& index);

// Follows one entry's count from `before` (0 for a new entry) to `after`.
inline void note_count_change(CapCutIndex& index, std::string_view word, uint32_t before,
                              uint32_t after) {
  if (!index.built || before == after) return;
  if (before != 0 && before <= index.level) index.low.erase(CapCutEntry{before, word});
  if (after <= index.level) index.low.insert(CapCutEntry{after, word});
}

// Drops the `n` entries that come last in cut order from `counts`. False
// when the index holds fewer than that: what it held is dropped, and the
// caller finishes with a full cut (whose result is then the same).
bool drop_last_entries(ChunkCounts& counts, CapCutIndex& index, uint64_t n);
