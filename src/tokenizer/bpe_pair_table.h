#pragma once
// The merge rules of a BPE model as flat tables for the encoder's inner loop:
// pairs of two symbols below 256 (the bytes of a byte-level model, the first
// symbols otherwise) in a dense array, every other pair in an open-addressing
// table keyed by the packed pair. Built once by load; read-only afterwards.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vornix::tokenize {

struct MergeRule;

namespace detail {

// The rank and result of the rule for one pair; rank kNoRule when none.
struct PairMerge {
  uint32_t rank;
  uint32_t merged;
};
constexpr uint32_t kNoRule = UINT32_MAX;

class BpePairTable {
 public:
  // The rules of `merges` (pair_key(left, right) -> rule).
  void build(const std::unordered_map<uint64_t, MergeRule>& merges);
  bool empty() const { return count_ == 0; }

  PairMerge find(uint32_t left, uint32_t right) const {
    if ((left | right) < 256) return dense_.empty() ? PairMerge{kNoRule, 0} : dense_[(left << 8) | right];
    if (slots_.empty()) return {kNoRule, 0};
    const uint64_t key = (static_cast<uint64_t>(left) << 32) | right;
    for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return slot.rule;
      if (slot.key == kEmpty) return {kNoRule, 0};
    }
  }

 private:
  struct Slot {
    uint64_t key;
    PairMerge rule;
  };
  // No pair of real symbols packs to this: symbols are fewer than 2^32 - 1.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  size_t slot_of(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

  std::vector<PairMerge> dense_;  // (left << 8) | right for both below 256
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

}  // namespace detail
}  // namespace vornix::tokenize
