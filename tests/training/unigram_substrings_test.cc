/*
 * Checks SubstringTable against a std::map fed the same 30000 random keys and counts. The table
 * must grow past its first size and count one used slot per distinct key. After compaction it must
 * hold each key once, with its summed count.
 */
#include "training/unigram_substrings.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// add_substring takes its hash from the caller, so keys are hashed here with the table's own seed
// and step, byte by byte as unsigned.
uint64_t key_hash(const std::string& key) {
  uint64_t h = kSubstringHashSeed;
  for (char c : key) h = substring_hash_step(h, static_cast<unsigned char>(c));
  return h;
}

TEST(SubstringTable, CountsLikeAMapThroughRegrowth) {
  SubstringTable table;
  init_substring_table(table, 0);
  const size_t first_size = table.slots.size();
  std::map<std::string, uint64_t> expected;
  std::mt19937 rng(4);
  for (int i = 0; i < 30000; ++i) {
    std::string key;
    const size_t len = 1 + rng() % 5;
    for (size_t k = 0; k < len; ++k) key.push_back(static_cast<char>("ab\xc3\xa9z"[rng() % 5]));
    const uint64_t count = rng() % 4;  // zero counts still enter the key
    add_substring(table, key, key_hash(key), count);
    expected[key] += count;
  }
  EXPECT_GT(table.slots.size(), first_size);
  EXPECT_EQ(table.used, expected.size());
  compact_substring_table(table);
  std::map<std::string, uint64_t> got;
  for (const UnigramCandidate& c : table.slots) {
    EXPECT_TRUE(got.emplace(std::string(substring_key(table, c)), c.count).second);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
