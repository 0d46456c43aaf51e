/*
 * Implements an open-addressing table from substring to count, with keys stored back to back in
 * one byte arena. Callers hash each key with the incremental step; add_substring mixes that hash
 * into a start slot and a 32-bit tag, probes linearly, and either adds to a count or appends the
 * key to the arena. Growth doubles the slots and rehashes every key from the arena.
 * compact_substring_table ends hashed access: afterwards slots are dense and found by position
 * only.
 */
#include "training/unigram_substrings.h"

namespace {

// Folds high bits down so the low bits used as the slot index depend on the whole hash.
uint64_t mix(uint64_t hash) {
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 32;
  return hash;
}

uint32_t tag_of(uint64_t mixed) { return static_cast<uint32_t>(mixed >> 32); }

// Slots keep no full hash, so growing re-hashes the keys from the arena.
uint64_t hash_key(std::string_view key) {
  uint64_t h = kSubstringHashSeed;
  for (char c : key) h = substring_hash_step(h, static_cast<unsigned char>(c));
  return mix(h);
}

void grow(SubstringTable& table) {
  std::vector<UnigramCandidate> bigger(table.slots.size() * 2);
  const uint64_t mask = bigger.size() - 1;
  for (const UnigramCandidate& s : table.slots) {
    if (s.length == 0) continue;
    // hash_key repeats the caller's byte-by-byte hash and mix, so each key lands where
    // add_substring would have placed it.
    uint64_t i = hash_key(substring_key(table, s)) & mask;
    while (bigger[i].length != 0) i = (i + 1) & mask;
    bigger[i] = s;
  }
  table.slots.swap(bigger);
}

}  // namespace

void init_substring_table(SubstringTable& table, uint64_t expected) {
  uint64_t size = 1024;
  while (2 * size < 3 * expected) size <<= 1;
  table.arena.clear();
  table.slots.assign(size, UnigramCandidate{});
  table.used = 0;
}

void add_substring(SubstringTable& table, std::string_view key, uint64_t hash, uint64_t count) {
  const uint64_t mixed = mix(hash);
  const uint32_t tag = tag_of(mixed);
  uint64_t mask = table.slots.size() - 1;
  uint64_t i = mixed & mask;
  for (;; i = (i + 1) & mask) {
    UnigramCandidate& s = table.slots[i];
    // With no deletions, an empty slot ends the search: the key is absent.
    if (s.length == 0) break;
    if (s.tag == tag && s.length == key.size() && substring_key(table, s) == key) {
      s.count += count;
      return;
    }
  }
  // Keep the load at most 2/3 so probes stay short.
  if (3 * (table.used + 1) > 2 * table.slots.size()) {
    grow(table);
    mask = table.slots.size() - 1;
    // The probe position from the old size is stale after growing, so it restarts from the mixed
    // hash to find an empty slot.
    for (i = mixed & mask; table.slots[i].length != 0; i = (i + 1) & mask) {
    }
  }
  UnigramCandidate& s = table.slots[i];
  s.offset = table.arena.size();
  s.count = count;
  s.length = static_cast<uint32_t>(key.size());
  s.tag = tag;
  table.arena.append(key);
  ++table.used;
}

void compact_substring_table(SubstringTable& table) {
  size_t kept = 0;
  for (const UnigramCandidate& s : table.slots) {
    if (s.length != 0) table.slots[kept++] = s;
  }
  table.slots.resize(kept);
}
