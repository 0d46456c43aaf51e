#pragma once
// Internals shared by the encoder's units: the uncached per-piece encoders
// and the helpers they share. Not for callers outside the encoder and its
// tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tokenizer/encode_scratch.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize::detail {

// `text` re-encoded code point by code point exactly as split_codepoints
// would (invalid bytes become U+FFFD), into `norm`, with `bounds` holding the
// byte offset of every code point in `norm` plus the final end offset (so
// bounds.size() is the code-point count + 1). Both outputs are replaced.
void split_codepoint_offsets(std::string_view text, std::string& norm,
                             std::vector<uint32_t>& bounds);

// Applies the merge rules to `symbols` in place: repeatedly the adjacent
// pair of lowest rank is chosen and every non-overlapping occurrence of it
// is merged, leftmost first. Short pieces are merged pass by pass, long ones
// through a heap of pairs (about n log n), whose buffers are `scratch`'s.
void apply_bpe_merges(const BpePairTable& pairs, std::vector<uint32_t>& symbols,
                      EncodeScratch& scratch);

// Uncached encoders of one piece; the ids are appended to `out`, which is
// none of `scratch`'s buffers.
// A piece already mapped to the byte-level alphabet (or a raw piece when the
// model has no byte-level pre-tokenizer).
void bpe_encode_mapped(const TokenizerEncoder& enc, std::string_view piece,
                       EncodeScratch& scratch, std::vector<uint32_t>& out);
// A raw piece of a byte-level model: its bytes are the symbols 0..255.
void bpe_encode_raw_bytes(const TokenizerEncoder& enc, std::string_view raw,
                          EncodeScratch& scratch, std::vector<uint32_t>& out);
void wordpiece_encode(const TokenizerEncoder& enc, std::string_view word,
                      EncodeScratch& scratch, std::vector<uint32_t>& out);
void unigram_encode(const TokenizerEncoder& enc, std::string_view word,
                    EncodeScratch& scratch, std::vector<uint32_t>& out);

// One token as a ByteLevel decoder gives it back: its characters' bytes
// when every one is in the byte alphabet, else the token as it is.
std::string byte_level_token_bytes(const std::unordered_map<uint32_t, uint8_t>& byte_decoder,
                                   std::string_view token);

// The encoders' work buffers live as long as their owner's cache; after a
// huge piece a buffer is released, so that one long piece does not pin its memory.
template <class... Buffers>
void trim_scratch(Buffers&... buffers) {
  const auto trim = [](auto& buffer) {
    if (buffer.capacity() > (size_t{1} << 16)) std::decay_t<decltype(buffer)>().swap(buffer);
  };
  (trim(buffers), ...);
}

// Key of the bytes of one code-point step (1 to 4 bytes) in bpe_step_symbol.
inline uint64_t pack_step_bytes(std::string_view bytes) {
  uint64_t key = static_cast<uint64_t>(bytes.size()) << 32;
  for (size_t i = 0; i < bytes.size(); ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return key;
}

}  // namespace vornix::tokenize::detail
