#pragma once
// TokenPieceCache: the memo from a pre-tokenized piece to its ids that each
// encoding thread owns, bounds and empties. A flat open-addressing table of
// small slots (hash, entry address, sizes); each entry's ids and key bytes
// lie next to each other in large arena blocks, so a hit costs one probe
// and one copy and an insert allocates nothing most of the time. Entries
// are never changed or removed one by one: the owner empties the cache
// whole. It also keeps the buffers the per-piece encoders reuse from call
// to call, so a thread keeps nothing of its own for them. No lock: a cache
// belongs to whichever single thread is encoding with it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tokenizer/encode_scratch.h"

namespace vornix::tokenize {

// The model an entry was encoded by, kept in its key, so that one piece
// cached for two model kinds keeps two entries. A cache must still be
// emptied before it serves another loaded model of the same kind.
enum class PieceModel : uint8_t {
  // The raw piece, which the encoder maps to the byte-level alphabet itself
  // when the pre-tokenizer asks for it.
  Bpe = 1,
  WordPiece = 2,
  Unigram = 3,
  // A piece handed to a per-piece member as the model's input, in a form
  // the text path does not key that way (byte-level models only).
  BpeGiven = 4,
  WordPieceGiven = 5,
  UnigramGiven = 6,
};

// The hash of `piece` under `model`; never 0. Reads 8 or 16 bytes at a
// time, so short pieces cost a few instructions.
uint64_t piece_hash(PieceModel model, std::string_view piece);

class TokenPieceCache {
 public:
  TokenPieceCache() = default;
  TokenPieceCache(TokenPieceCache&& other) noexcept;
  TokenPieceCache& operator=(TokenPieceCache&& other) noexcept;
  TokenPieceCache(const TokenPieceCache&) = delete;
  TokenPieceCache& operator=(const TokenPieceCache&) = delete;
  ~TokenPieceCache();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Removes every entry; the table and arena room stay for the next fill.
  void clear();
  // Room for `entries` entries without growing the table.
  void reserve(size_t entries);
  // The table resized for at least `entries` entries and the ones held;
  // rehash(0) on an empty cache releases every buffer.
  void rehash(size_t entries);
  void swap(TokenPieceCache& other) noexcept;
  // The heap bytes held: the slot table and the arena blocks. Constant time,
  // for owners that bound their cache by memory.
  size_t bytes() const { return slots_.size() * sizeof(Slot) + arena_bytes_; }

  // True with `ids` set when `piece` is cached under `model` (`hash` =
  // piece_hash of both). The span stays valid until the cache is cleared.
  bool find(PieceModel model, std::string_view piece, uint64_t hash,
            std::span<const uint32_t>& ids) const;
  // Stores a copy of `ids` for a piece that find() did not hold, and returns
  // the stored span. A piece of 4 GiB or more is not stored; the span then
  // views `ids` itself.
  std::span<const uint32_t> insert(PieceModel model, std::string_view piece, uint64_t hash,
                                   std::span<const uint32_t> ids);
  // Starts loading the slot `hash` probes first, for a find() soon after.
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  // 1 when `piece` is cached under `model`, else 0.
  size_t count(PieceModel model, std::string_view piece) const {
    std::span<const uint32_t> ids;
    return find(model, piece, piece_hash(model, piece), ids) ? 1 : 0;
  }
  // Buffers reused by every encode that goes through this cache.
  EncodeScratch& scratch() { return scratch_; }

 private:
  // An entry in the arena: its ids, then the model byte, then the key bytes.
  struct Slot {
    uint64_t hash = 0;  // 0: the slot is free
    const uint32_t* ids = nullptr;
    uint32_t id_count = 0;
    uint32_t key_size = 0;  // the model byte and the piece
  };
  struct Block {
    std::unique_ptr<uint32_t[]> words;
    size_t size = 0;  // in 4-byte words
  };

  // Fast path of find(): the key bytes of a slot whose hash matched.
  static const char* key_of(const Slot& slot) {
    return reinterpret_cast<const char*>(slot.ids + slot.id_count);
  }
  uint32_t* allocate_words(size_t words);
  void resize_table(size_t slot_count);

  std::vector<Slot> slots_;  // power-of-two size, at most 3/4 in use
  size_t mask_ = 0;
  size_t size_ = 0;
  std::vector<Block> blocks_;
  size_t block_index_ = 0;  // the block being filled
  size_t block_used_ = 0;   // words used in it
  size_t arena_bytes_ = 0;
  EncodeScratch scratch_;
};

inline bool TokenPieceCache::find(PieceModel model, std::string_view piece, uint64_t hash,
                                  std::span<const uint32_t>& ids) const {
  if (size_ == 0) return false;
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return false;
    if (slot.hash == hash && slot.key_size == piece.size() + 1) {
      const char* key = key_of(slot);
      if (static_cast<uint8_t>(key[0]) == static_cast<uint8_t>(model) &&
          std::memcmp(key + 1, piece.data(), piece.size()) == 0) {
        ids = std::span<const uint32_t>(slot.ids, slot.id_count);
        return true;
      }
    }
  }
}

}  // namespace vornix::tokenize
