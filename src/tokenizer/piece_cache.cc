/*
 * Caches the token ids of pieces under a hash of piece and model, in an open-addressed table whose
 * slots point into a block arena. insert copies the ids, a model byte and the piece bytes into
 * words from allocate_words and files the slot by linear probing, growing the table past
 * three-quarters load; hash 0 marks an empty slot, so piece_hash never returns it. clear keeps
 * table and blocks for refilling; rehash(0) on an empty cache frees them.
 */
#include "tokenizer/piece_cache.h"

#include <algorithm>
#include <utility>

namespace vornix::tokenize {
namespace {

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix1 = 0xA0761D6478BD642Full;
constexpr uint64_t kMix2 = 0xE7037ED1A0B428DBull;

// The two halves of the 128-bit product folded together.
inline uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr size_t kMinSlots = 16;
constexpr size_t kFirstBlockWords = size_t{1} << 14;  // 64 KiB
constexpr size_t kMaxBlockWords = size_t{1} << 21;    // 8 MiB

// Slots needed for `entries` at a load of at most 3/4.
size_t slots_for(size_t entries) {
  // Example: 13 entries: 16 slots hold 12, so the count doubles to 32, which holds 24.
  size_t slots = kMinSlots;
  while (slots / 4 * 3 < entries) slots *= 2;
  return slots;
}

}  // namespace

uint64_t piece_hash(PieceModel model, std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  size_t n = piece.size();
  // The model fills the top byte and the length is mixed in, so the same bytes under another
  // model, or another length, start from a different seed.
  uint64_t h = kSeed ^ (static_cast<uint64_t>(model) << 56) ^ (static_cast<uint64_t>(n) * kMix2);
  while (n > 16) {
    h = mix(load64(p) ^ kMix1, load64(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  uint64_t a = 0;
  uint64_t b = 0;
  // The tail loads may overlap rather than read past the end: 8 to 16 bytes take the first and
  // last eight, 4 to 7 the first and last four, 1 to 3 the first, middle and last byte.
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[n >> 1]) << 8) | p[n - 1];
  }
  h = mix(a ^ kMix1, b ^ h);
  h = mix(h ^ kMix2, kMix1 ^ static_cast<uint64_t>(piece.size()));
  return h != 0 ? h : 1;
}

TokenPieceCache::TokenPieceCache(TokenPieceCache&& other) noexcept { swap(other); }

TokenPieceCache& TokenPieceCache::operator=(TokenPieceCache&& other) noexcept {
  if (this != &other) {
    // The old contents go to a temporary that frees them at once; other is left with a freshly
    // constructed cache's state.
    TokenPieceCache().swap(*this);
    swap(other);
  }
  return *this;
}

TokenPieceCache::~TokenPieceCache() = default;

void TokenPieceCache::swap(TokenPieceCache& other) noexcept {
  slots_.swap(other.slots_);
  std::swap(mask_, other.mask_);
  std::swap(size_, other.size_);
  blocks_.swap(other.blocks_);
  std::swap(block_index_, other.block_index_);
  std::swap(block_used_, other.block_used_);
  std::swap(arena_bytes_, other.arena_bytes_);
  std::swap(scratch_, other.scratch_);
}

void TokenPieceCache::clear() {
  // Slots and blocks are kept; resetting the cursor lets later inserts overwrite the arena from
  // its first block, so spans insert returned before may be overwritten.
  if (size_ != 0) std::fill(slots_.begin(), slots_.end(), Slot{});
  size_ = 0;
  block_index_ = 0;
  block_used_ = 0;
}

void TokenPieceCache::reserve(size_t entries) {
  if (slots_.size() / 4 * 3 < entries) resize_table(slots_for(entries));
}

void TokenPieceCache::rehash(size_t entries) {
  if (entries == 0 && size_ == 0) {
    TokenPieceCache().swap(*this);
    return;
  }
  const size_t wanted = slots_for(std::max(entries, size_));
  if (wanted != slots_.size()) resize_table(wanted);
}

void TokenPieceCache::resize_table(size_t slot_count) {
  std::vector<Slot> old(slot_count);
  old.swap(slots_);
  mask_ = slot_count - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    size_t i = slot.hash & mask_;
    while (slots_[i].hash != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

// Blocks grow with the arena, so a large cache takes few allocations; after
// clear() the blocks are filled again from the first.
uint32_t* TokenPieceCache::allocate_words(size_t words) {
  while (block_index_ < blocks_.size()) {
    Block& block = blocks_[block_index_];
    if (block.size - block_used_ >= words) {
      uint32_t* at = block.words.get() + block_used_;
      block_used_ += words;
      return at;
    }
    ++block_index_;
    block_used_ = 0;
  }
  // Example: the first block is 16384 words (64 KiB); each later one matches the arena so far, 64
  // KiB, then 128 KiB, 256 KiB, up to 8 MiB, and never smaller than the request.
  const size_t grown = std::clamp(arena_bytes_ / sizeof(uint32_t), kFirstBlockWords, kMaxBlockWords);
  Block block;
  block.size = std::max(words, grown);
  block.words.reset(new uint32_t[block.size]);
  arena_bytes_ += block.size * sizeof(uint32_t);
  blocks_.push_back(std::move(block));
  block_index_ = blocks_.size() - 1;
  block_used_ = words;
  return blocks_.back().words.get();
}

std::span<const uint32_t> TokenPieceCache::insert(PieceModel model, std::string_view piece,
                                                  uint64_t hash, std::span<const uint32_t> ids) {
  // Sizes that would not fit the slot's 32-bit lengths are not cached; the caller's ids come back
  // unchanged.
  if (piece.size() >= UINT32_MAX - 1 || ids.size() >= UINT32_MAX) return ids;
  if (slots_.empty() || (size_ + 1) > slots_.size() / 4 * 3) {
    resize_table(slots_.empty() ? kMinSlots : slots_.size() * 2);
  }
  const size_t key_size = piece.size() + 1;
  // Example: piece "ab" with 2 ids: key_size 3, the model byte and two piece bytes, takes (3+3)/4
  // = 1 word, so 3 words in all.
  uint32_t* entry = allocate_words(ids.size() + (key_size + 3) / 4);
  if (!ids.empty()) std::memcpy(entry, ids.data(), ids.size() * sizeof(uint32_t));
  char* key = reinterpret_cast<char*>(entry + ids.size());
  key[0] = static_cast<char>(model);
  if (!piece.empty()) std::memcpy(key + 1, piece.data(), piece.size());
  size_t i = hash & mask_;
  while (slots_[i].hash != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{hash, entry, static_cast<uint32_t>(ids.size()), static_cast<uint32_t>(key_size)};
  ++size_;
  return {entry, ids.size()};
}

}  // namespace vornix::tokenize
