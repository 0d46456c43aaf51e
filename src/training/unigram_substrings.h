#pragma once
// The Unigram candidate table: substring text to weighted occurrence count.
// Keys live in one byte arena and slots are flat (24 bytes each), so the
// table costs far less than a node and a string per distinct substring, and
// once counting is done the slots are sorted in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UnigramCandidate {
  uint64_t offset = 0;  // key bytes in the arena
  uint64_t count = 0;
  uint32_t length = 0;  // 0 marks an empty slot; keys are never empty
  uint32_t tag = 0;     // high hash bits, to skip most key comparisons
};

struct SubstringTable {
  std::string arena;
  std::vector<UnigramCandidate> slots;  // open addressing, power-of-two size
  uint64_t used = 0;
};

// Hash of a key, built byte by byte so that a key's extension by one more
// code point hashes in constant time: start with kSubstringHashSeed and feed
// each byte through substring_hash_step.
constexpr uint64_t kSubstringHashSeed = 0xcbf29ce484222325ULL;
inline uint64_t substring_hash_step(uint64_t h, unsigned char byte) {
  return (h ^ byte) * 0x100000001b3ULL;
}

// An empty table with room for about `expected` keys before it grows.
void init_substring_table(SubstringTable& table, uint64_t expected);

// Adds `count` to the entry of `key` (hash `hash`, built as above), entering
// it at `count` when absent. `key` must be non-empty and shorter than 4 GiB.
// Never fails (exhausted memory is not caught).
void add_substring(SubstringTable& table, std::string_view key, uint64_t hash, uint64_t count);

// Moves the filled slots to the front and drops the rest, so the caller can
// sort them; no key can be added afterwards.
void compact_substring_table(SubstringTable& table);

inline std::string_view substring_key(const SubstringTable& table, const UnigramCandidate& slot) {
  return std::string_view(table.arena).substr(slot.offset, slot.length);
}
