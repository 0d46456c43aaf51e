/*
 * Checks the two top-k cuts, reduce_top_k on ChunkCounts and prune_counts_top_k on WordCounts,
 * against a reference that sorts every entry. Each call empties the table it is given and returns
 * the kept entries. Results are compared through an ordered map, so the hash order of the tables
 * never matters.
 */
#include "train/top_k_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies any table into a std::map, so two results compare by content whatever order their buckets
// hold.
template <typename Table>
std::map<std::string, typename Table::mapped_type> sorted(const Table& t) {
  return {t.begin(), t.end()};
}

// The cut by its definition: sort by count (higher first), then by bytes.
template <typename Table>
std::map<std::string, typename Table::mapped_type> reference_cut(const Table& t, uint64_t k) {
  std::vector<std::pair<std::string, typename Table::mapped_type>> list(t.begin(), t.end());
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // A k at or above the entry count keeps the whole list.
  if (k < list.size()) list.resize(k);
  return {list.begin(), list.end()};
}

TEST(TopKCut, TiesGoToTheSmallerWord) {
  ChunkCounts counts = {{"a", 5}, {"c", 3}, {"b", 3}, {"d", 1}};
  // With k = 2, "a" (5) is kept first; "b" and "c" tie at 3, and byte order keeps "b".
  const ChunkCounts cut = reduce_top_k(counts, 2);
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(sorted(cut), (std::map<std::string, uint32_t>{{"a", 5}, {"b", 3}}));

  // Bytes compare unsigned: 0xFF sorts after every ASCII word.
  WordCounts words = {{"\xFF", 2}, {"z", 2}, {"y", 2}};
  EXPECT_EQ(sorted(prune_counts_top_k(words, 2)),
            (std::map<std::string, uint64_t>{{"y", 2}, {"z", 2}}));
}

TEST(TopKCut, NoCutBounds) {
  const ChunkCounts original = {{"a", 1}, {"b", 2}, {"c", 3}};
  for (uint64_t k : {3u, 4u, 1000u}) {
    ChunkCounts counts = original;
    EXPECT_EQ(sorted(reduce_top_k(counts, k)), sorted(original));
    EXPECT_TRUE(counts.empty());
  }
  ChunkCounts counts = original;
  // For reduce_top_k a k of 0 keeps nothing, while prune_counts_top_k below takes 0 as no cut and
  // keeps every word.
  EXPECT_TRUE(reduce_top_k(counts, 0).empty());
  EXPECT_TRUE(counts.empty());

  const WordCounts words = {{"a", 1}, {"b", 2}, {"c", 3}};
  for (uint64_t k : {0u, 3u, 7u}) {
    WordCounts w = words;
    EXPECT_EQ(sorted(prune_counts_top_k(w, k)), sorted(words));
    EXPECT_TRUE(w.empty());
  }
  ChunkCounts empty;
  // An empty table gives an empty result for any k.
  EXPECT_TRUE(reduce_top_k(empty, 5).empty());
}

// Many ties at every level: the kept set follows the definition exactly,
// whatever order the words went in and however many buckets the table had.
TEST(TopKCut, SameResultWhateverTheTableHistory) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<std::string, uint64_t>> entries;
    // Between 1 and 300 words, each made unique by its index suffix; even rounds draw counts from
    // only 1 to 3, so ties are common.
    const size_t n = 1 + rng() % 300;
    for (size_t i = 0; i < n; ++i) {
      entries.emplace_back("w" + std::to_string(rng() % 100000) + "_" + std::to_string(i),
                           1 + rng() % (round % 2 == 0 ? 3 : 40));
    }
    // k runs from 1 to n + 2, so some rounds cut nothing.
    const uint64_t k = 1 + rng() % (n + 2);
    std::map<std::string, uint64_t> first;
    for (int variant = 0; variant < 4; ++variant) {
      std::shuffle(entries.begin(), entries.end(), rng);
      WordCounts words;
      ChunkCounts chunk;
      if (variant % 2 == 1) {
        // Reserving on odd variants gives the tables other bucket counts than insertion alone
        // would.
        words.reserve(5000);
        chunk.reserve(17);
      }
      for (const auto& [w, c] : entries) {
        words.emplace(w, c);
        chunk.emplace(w, static_cast<uint32_t>(c));
      }
      const auto expected = reference_cut(words, k);
      const auto pruned = sorted(prune_counts_top_k(words, k));
      EXPECT_EQ(pruned, expected) << "round " << round << " k " << k;
      const auto reduced = sorted(reduce_top_k(chunk, k));
      EXPECT_EQ(reduced.size(), expected.size());
      // ChunkCounts holds uint32_t counts, so each pair is compared member by member against the
      // uint64_t reference.
      EXPECT_TRUE(std::equal(reduced.begin(), reduced.end(), expected.begin(),
                             [](const auto& a, const auto& b) {
                               return a.first == b.first && a.second == b.second;
                             }));
      // The first variant's result anchors the other three shuffles of the same round.
      if (variant == 0) first = pruned;
      EXPECT_EQ(pruned, first);
    }
  }
}

TEST(TopKCut, AllTiedAndLargeCounts) {
  ChunkCounts counts;
  // Every count is the largest uint32_t, so byte order alone decides which 10 names stay.
  for (int i = 0; i < 1000; ++i) counts["t" + std::to_string(i)] = 4294967295u;
  const auto expected = reference_cut(counts, 10);
  EXPECT_EQ(sorted(reduce_top_k(counts, 10)), expected);
}

}  // namespace
