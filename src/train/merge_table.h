#pragma once
// One part of the merged word counts while chunks are summed: open
// addressing over one array of slots, the entries in a second array and the
// words' bytes back to back in a third. A lookup touches about two cache
// lines instead of a chain of nodes, an entry costs about 45 bytes instead
// of a node's hundred, and the table's memory goes back to the system in
// three blocks when it is dropped.

#include <cstdint>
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

  uint64_t size() const { return entries_.size(); }

  // Calls fn(word, count) for each entry; the words stay valid until the
  // table changes.
  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (const Entry& e : entries_) fn(std::string_view(bytes_).substr(e.offset, e.length), e.count);
  }

  // Keeps the entries for which keep(word, count) is true, packing them.
  template <typename Keep>
  void retain(Keep&& keep) {
    std::vector<Entry> kept;
    std::string bytes;
    for (const Entry& e : entries_) {
      const std::string_view word = std::string_view(bytes_).substr(e.offset, e.length);
      if (!keep(word, e.count)) continue;
      kept.push_back(Entry{e.count, bytes.size(), e.length, e.hash_high});
      bytes.append(word);
    }
    rebuild(std::move(kept), std::move(bytes));
  }

 private:
  struct Entry {
    uint64_t count;
    uint64_t offset;     // of the word in bytes_
    uint32_t length;
    uint32_t hash_high;  // the hash's upper half; its lower half is in the slot
  };

  void grow();
  void rebuild(std::vector<Entry> entries, std::string bytes);
  void place(uint64_t hash, uint64_t index);

  // 0 for an empty slot, else the hash's lower half << 32 | (entry index + 1).
  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  std::string bytes_;
};
