/*
 * Fills the tables read by find: pairs whose symbols are both below 256 go into a 65536-entry
 * array indexed by left * 256 + right, and every other pair into a linear-probing table whose size
 * is a power of two, at least 16 and at least twice the number of such pairs.
 */
#include "tokenizer/bpe_pair_table.h"

#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize::detail {

void BpePairTable::build(const std::unordered_map<uint64_t, MergeRule>& merges) {
  dense_.clear();
  slots_.clear();
  count_ = merges.size();
  size_t wide = 0;
  for (const auto& [key, rule] : merges) {
    if ((key >> 32) >= 256 || (key & 0xFFFFFFFFu) >= 256) ++wide;
  }
  if (wide < merges.size()) dense_.assign(size_t{1} << 16, PairMerge{kNoRule, 0});
  // At most half full, so a miss ends after a probe or two.
  size_t slots = 16;
  unsigned bits = 4;
  // Example: 20 wide pairs grow 16 to 64 slots with bits 6, so shift_ 58 keeps the hash's top 6
  // bits, an index below 64.
  while (slots < 2 * wide) {
    slots *= 2;
    ++bits;
  }
  if (wide > 0) slots_.assign(slots, Slot{kEmpty, {kNoRule, 0}});
  mask_ = slots - 1;
  shift_ = 64 - bits;
  for (const auto& [key, rule] : merges) {
    const auto left = static_cast<uint32_t>(key >> 32);
    const auto right = static_cast<uint32_t>(key & 0xFFFFFFFFu);
    if ((left | right) < 256) {
      dense_[(left << 8) | right] = {rule.rank, rule.merged};
      continue;
    }
    size_t i = slot_of(key);
    while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {key, {rule.rank, rule.merged}};
  }
}

}  // namespace vornix::tokenize::detail
