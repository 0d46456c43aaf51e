#include "train/top_k_cut.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drops from `tables` (taken together as one table: no word is in two)
// every entry after the first k in the cut order, for 0 < k < their total
// size. Two selections: the k-th highest count, then, among the words
// holding exactly that count, the last one that still fits.
template <typename Table>
void keep_first_k(const std::vector<Table*>& tables, uint64_t k) {
  using Count = typename Table::mapped_type;
  Count threshold = 0;
  uint64_t above = 0;
  {
    std::vector<Count> counts;
    size_t total = 0;
    for (const Table* table : tables) total += table->size();
    counts.reserve(total);
    for (const Table* table : tables) {
      for (const auto& entry : *table) counts.push_back(entry.second);
    }
    const auto kth = counts.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(counts.begin(), kth, counts.end(), std::greater<Count>());
    threshold = *kth;
    for (const Count c : counts) above += c > threshold ? 1 : 0;
  }
  // At most k - 1 counts lie above the k-th, so at least one tied word stays.
  const uint64_t tied_kept = k - above;
  const std::string* last_kept = nullptr;
  {
    std::vector<const std::string*> tied;
    for (const Table* table : tables) {
      for (const auto& entry : *table) {
        if (entry.second == threshold) tied.push_back(&entry.first);
      }
    }
    if (tied.size() > tied_kept) {
      const auto last = tied.begin() + static_cast<std::ptrdiff_t>(tied_kept - 1);
      std::nth_element(tied.begin(), last, tied.end(),
                       [](const std::string* a, const std::string* b) { return *a < *b; });
      last_kept = *last;  // a kept entry: erasing the others leaves it in place
    }
  }
  for (Table* table : tables) {
    for (auto it = table->begin(); it != table->end();) {
      const bool drop = it->second < threshold ||
                        (it->second == threshold && last_kept != nullptr && *last_kept < it->first);
      it = drop ? table->erase(it) : std::next(it);
    }
  }
}

}  // namespace

ChunkCounts reduce_top_k(ChunkCounts& counts, uint64_t k) {
  ChunkCounts result = std::move(counts);
  counts.clear();
  if (k == 0) return ChunkCounts();
  if (k < result.size()) keep_first_k(std::vector<ChunkCounts*>{&result}, k);
  return result;
}

WordCounts prune_counts_top_k(WordCounts& counts, uint64_t k) {
  WordCounts result = std::move(counts);
  counts.clear();
  if (k != 0 && k < result.size()) keep_first_k(std::vector<WordCounts*>{&result}, k);
  return result;
}

void prune_shards_top_k(std::vector<WordCounts>& shards, uint64_t k) {
  uint64_t total = 0;
  for (const WordCounts& shard : shards) total += shard.size();
  if (k == 0 || k >= total) return;
  std::vector<WordCounts*> tables;
  for (WordCounts& shard : shards) tables.push_back(&shard);
  keep_first_k(tables, k);
}
