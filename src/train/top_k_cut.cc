/*
 * Applies find_cut_line to both count-table types. keep_first_k hands the table's entries to it,
 * then erases in place each entry that kept_by_cut rejects. Both reductions take the table by move
 * and leave the argument cleared.
 */
#include "train/top_k_cut.h"

#include <iterator>

namespace {

// Drops every entry of `table` after the first k in cut order, for
// 0 < k < size.
template <typename Table>
void keep_first_k(Table& table, uint64_t k) {
  const CutLine line = find_cut_line(
      [&table](auto&& fn) {
        for (const auto& entry : table) fn(std::string_view(entry.first), uint64_t{entry.second});
      },
      k);
  for (auto it = table.begin(); it != table.end();) {
    it = kept_by_cut(line, it->first, it->second) ? std::next(it) : table.erase(it);
  }
}

}  // namespace

ChunkCounts reduce_top_k(ChunkCounts& counts, uint64_t k) {
  ChunkCounts result = std::move(counts);
  counts.clear();
  // Unlike prune_counts_top_k, where k of 0 keeps everything, here k of 0 keeps nothing.
  if (k == 0) return ChunkCounts();
  if (k < result.size()) keep_first_k(result, k);
  return result;
}

WordCounts prune_counts_top_k(WordCounts& counts, uint64_t k) {
  WordCounts result = std::move(counts);
  counts.clear();
  if (k != 0 && k < result.size()) keep_first_k(result, k);
  return result;
}
