/*
 * Implements MergeTable's hash table. A slot packs the low half of a word's hash with its entry
 * index plus one, so zero marks an empty slot and most mismatches are rejected without touching
 * entries_. add probes linearly from hash & mask, then either adds to a matching word's count or
 * appends a new entry and its bytes, growing the power-of-two slot array first when needed.
 * erase_entry removes a slot by shifting later ones back, and pack compacts entries and bytes and
 * rewrites the slot indices.
 */
#include "train/merge_table.h"

#include <algorithm>
#include <functional>

#include "train/saturating.h"

namespace {

// A power of two, which the `& mask` arithmetic requires; grow keeps it one by doubling.
constexpr uint64_t kFirstSlots = 1024;

uint64_t slot_hash_low(uint64_t slot) { return slot >> 32; }
uint64_t slot_index(uint64_t slot) { return (slot & 0xFFFFFFFFu) - 1; }

}  // namespace

uint64_t MergeTable::slot_hash(uint64_t slot) const {
  return (uint64_t{entries_[slot_index(slot)].hash_high} << 32) | slot_hash_low(slot);
}

bool MergeTable::add(std::string_view word, uint64_t hash, uint64_t count) {
  if (slots_.empty()) slots_.assign(kFirstSlots, 0);
  const uint64_t mask = slots_.size() - 1;
  const uint64_t low = hash & 0xFFFFFFFFu;
  for (uint64_t pos = hash & mask;; pos = (pos + 1) & mask) {
    const uint64_t slot = slots_[pos];
    if (slot == 0) break;
    if (slot_hash_low(slot) != low) continue;
    Entry& e = entries_[slot_index(slot)];
    if (e.hash_high == hash >> 32 && std::string_view(bytes_).substr(e.offset, e.length) == word) {
      e.count = saturating_add(e.count, count);
      return true;
    }
  }
  // Dropped entries are reclaimed by pack before giving up, so only a table with kMaxEntries live
  // words refuses one.
  if (entries_.size() >= kMaxEntries) {
    pack();
    if (entries_.size() >= kMaxEntries) return false;
  }
  entries_.push_back(Entry{count, bytes_.size(), static_cast<uint32_t>(word.size()),
                           static_cast<uint32_t>(hash >> 32)});
  bytes_.append(word);
  ++live_;
  // At most three quarters full, so probes stay short.
  if ((live_ + 1) * 4 > slots_.size() * 3) grow();
  place(hash, entries_.size() - 1);
  return true;
}

void MergeTable::place(uint64_t hash, uint64_t index) {
  const uint64_t mask = slots_.size() - 1;
  uint64_t pos = hash & mask;
  while (slots_[pos] != 0) pos = (pos + 1) & mask;
  slots_[pos] = ((hash & 0xFFFFFFFFu) << 32) | (index + 1);
}

// Doubles the slots and places every entry that had one again.
void MergeTable::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.size() * 2, 0);
  for (const uint64_t slot : old) {
    if (slot != 0) place(slot_hash(slot), slot_index(slot));
  }
}

void MergeTable::erase_entry(uint64_t i) {
  Entry& e = entries_[i];
  // The hash is recomputed from the stored bytes, which finds the right home slot only because add
  // is always given std::hash of the word.
  const uint64_t hash = std::hash<std::string_view>{}(std::string_view(bytes_).substr(e.offset, e.length));
  const uint64_t mask = slots_.size() - 1;
  uint64_t pos = hash & mask;
  while (slot_index(slots_[pos]) != i) pos = (pos + 1) & mask;
  // Linear probing: later slots of the run move up when their home allows,
  // so every entry stays reachable from its home without markers.
  for (uint64_t next = (pos + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const uint64_t home = slot_hash(slots_[next]) & mask;
    // Whether home lies cyclically in (pos, next]; when the run has wrapped past the array's end
    // (next < pos), either side holding suffices. E.g. pos 5, next 7, home 6: that entry stays,
    // since moving it to 5 would put it before its home.
    const bool between = pos <= next ? (pos < home && home <= next) : (pos < home || home <= next);
    if (between) continue;
    slots_[pos] = slots_[next];
    pos = next;
  }
  slots_[pos] = 0;
  e.offset = kDead;
  --live_;
}

void MergeTable::pack() {
  // 32-bit targets suffice because kMaxEntries keeps every index plus one below 2^32.
  std::vector<uint32_t> moved_to(entries_.size(), 0);
  uint64_t kept = 0;
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < entries_.size(); ++i) {
    const Entry e = entries_[i];
    if (e.offset == kDead) continue;
    // Kept entries only move towards the front, so moving in place is safe.
    if (e.offset != bytes) std::memmove(bytes_.data() + bytes, bytes_.data() + e.offset, e.length);
    entries_[kept] = Entry{e.count, bytes, e.length, e.hash_high};
    moved_to[i] = static_cast<uint32_t>(kept++);
    bytes += e.length;
  }
  entries_.resize(kept);
  bytes_.resize(bytes);
  for (uint64_t& slot : slots_) {
    // Only the index half changes; each slot keeps its position and hash half, since the words and
    // their hashes are unchanged.
    if (slot != 0) slot = (slot & ~uint64_t{0xFFFFFFFFu}) | (uint64_t{moved_to[slot_index(slot)]} + 1);
  }
}
