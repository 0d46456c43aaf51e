#pragma once
// One part of the merged word counts while chunks are summed: open
// addressing over one array of slots, the entries in a second array and the
// words' bytes back to back in a third. A lookup touches about two cache
// lines instead of a chain of nodes, an entry costs about 45 bytes instead
// of a node's hundred, and the table's memory goes back to the system in
// three blocks when it is dropped.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

class MergeTable {
 public:
  // Most entries one table holds (slot indices are 32-bit).
  static constexpr uint64_t kMaxEntries = std::numeric_limits<uint32_t>::max() - 1;

  // Adds `count` to the total of `word` (64-bit, stopping at the largest
  // value), `hash` being std::hash of the word. False, changing nothing, when
  // the word is new and the table already holds kMaxEntries.
  bool add(std::string_view word, uint64_t hash, uint64_t count);

  uint64_t size() const { return live_; }

  // Calls fn(word, count) for each entry; the words stay valid until the
  // table changes.
  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (const Entry& e : entries_) {
      if (e.offset != kDead) fn(std::string_view(bytes_).substr(e.offset, e.length), e.count);
    }
  }

  // Drops the entries for which keep(word, count) is false. Each costs a
  // probe; the arrays are packed once the dropped outnumber the kept.
  template <typename Keep>
  void retain(Keep&& keep) {
    for (uint64_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.offset == kDead || keep(std::string_view(bytes_).substr(e.offset, e.length), e.count)) {
        continue;
      }
      erase_entry(i);
    }
    if (entries_.size() - live_ > live_) pack();
  }

 private:
  struct Entry {
    uint64_t count;
    uint64_t offset;     // of the word in bytes_; kDead once dropped
    uint32_t length;
    uint32_t hash_high;  // the hash's upper half; its lower half is in the slot
  };

  static constexpr uint64_t kDead = std::numeric_limits<uint64_t>::max();

  uint64_t slot_hash(uint64_t slot) const;
  void grow();
  void place(uint64_t hash, uint64_t index);
  // Empties entry i's slot (closing the gap behind it) and marks it dropped.
  void erase_entry(uint64_t i);
  // Moves the kept entries and their bytes to the front and re-slots them.
  void pack();

  // 0 for an empty slot, else the hash's lower half << 32 | (entry index + 1).
  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  std::string bytes_;
  uint64_t live_ = 0;
};
