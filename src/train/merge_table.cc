#include "train/merge_table.h"

#include <algorithm>

#include "train/saturating.h"

namespace {

constexpr uint64_t kFirstSlots = 1024;

uint64_t slot_hash_low(uint64_t slot) { return slot >> 32; }
uint64_t slot_index(uint64_t slot) { return (slot & 0xFFFFFFFFu) - 1; }

}  // namespace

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
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(Entry{count, bytes_.size(), static_cast<uint32_t>(word.size()),
                           static_cast<uint32_t>(hash >> 32)});
  bytes_.append(word);
  // At most three quarters full, so probes stay short.
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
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
    if (slot == 0) continue;
    const uint64_t index = slot_index(slot);
    place((uint64_t{entries_[index].hash_high} << 32) | slot_hash_low(slot), index);
  }
}

void MergeTable::rebuild(std::vector<Entry> entries, std::string bytes) {
  entries_ = std::move(entries);
  bytes_ = std::move(bytes);
  entries_.shrink_to_fit();
  bytes_.shrink_to_fit();
  uint64_t capacity = kFirstSlots;
  while ((entries_.size() + 1) * 4 > capacity * 3) capacity *= 2;
  slots_.assign(capacity, 0);
  for (uint64_t i = 0; i < entries_.size(); ++i) {
    // The lower half of the hash is not kept in the entry: hash the word again.
    const std::string_view word = std::string_view(bytes_).substr(entries_[i].offset, entries_[i].length);
    place(std::hash<std::string_view>{}(word), i);
  }
}
