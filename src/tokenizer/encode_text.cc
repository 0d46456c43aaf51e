#include <algorithm>
#include <utility>

#include "tokenizer/byte_level.h"
#include "tokenizer/encoder_detail.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

size_t first_codepoint_bytes(std::string_view text) {
  size_t pos = 0;
  uint32_t cp = 0;
  next_codepoint(text, pos, cp);
  return pos;
}

void split_added(const AddedTokenMatcher& matcher, std::string_view text,
                 std::vector<AddedTokenMatcher::Segment>& out) {
  out.clear();
  if (matcher.empty()) {
    if (!text.empty()) out.push_back({text});
    return;
  }
  matcher.split(text, out);
}

void append_ids(std::span<const uint32_t> found, std::vector<uint32_t>& ids) {
  if (found.size() == 1) {
    ids.push_back(found[0]);
  } else {
    ids.insert(ids.end(), found.begin(), found.end());
  }
}

// The ids under (`model`, `key`, whose piece_hash is `hash`), encoded by
// `encode(scratch, out)` with the cache's work buffers and stored when
// absent.
template <class Encode>
std::span<const uint32_t> cached(TokenPieceCache& cache, PieceModel model, std::string_view key,
                                 uint64_t hash, Encode&& encode) {
  std::span<const uint32_t> found;
  if (cache.find(model, key, hash, found)) return found;
  EncodeScratch& scratch = cache.scratch();
  std::vector<uint32_t>& fresh = scratch.ids;
  fresh.clear();
  encode(scratch, fresh);
  found = cache.insert(model, key, hash, fresh);
  // A piece too long to store (4 GiB) comes back as a view of `fresh`, which
  // must then stay as it is until the caller has copied it.
  if (found.data() != fresh.data()) detail::trim_scratch(fresh);
  return found;
}

template <class Encode>
std::span<const uint32_t> cached(TokenPieceCache& cache, PieceModel model, std::string_view key,
                                 Encode&& encode) {
  return cached(cache, model, key, piece_hash(model, key), std::forward<Encode>(encode));
}

// Pieces reach the cache in groups: the slots of a whole group are
// prefetched before the first is looked up, so that the memory latency of
// pieces not seen lately overlaps. The last group is flushed by the caller,
// not by a destructor, so that running out of memory there is thrown to the
// caller instead of ending the process.
class PieceBatch {
 public:
  PieceBatch(const TokenizerEncoder& enc, TokenPieceCache& cache, std::vector<uint32_t>& ids)
      : enc_(enc), cache_(cache), ids_(ids), model_(enc.piece_model()) {}

  void add(std::string_view piece) {
    pieces_[count_] = piece;
    hashes_[count_] = piece_hash(model_, piece);
    cache_.prefetch(hashes_[count_]);
    if (++count_ == kSize) flush();
  }

  void flush() {
    for (size_t i = 0; i < count_; ++i) {
      const std::string_view piece = pieces_[i];
      append_ids(cached(cache_, model_, piece, hashes_[i],
                        [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                          enc_.encode_piece_uncached(piece, scratch, out);
                        }),
                 ids_);
    }
    count_ = 0;
  }

 private:
  static constexpr size_t kSize = 16;
  const TokenizerEncoder& enc_;
  TokenPieceCache& cache_;
  std::vector<uint32_t>& ids_;
  const PieceModel model_;
  size_t count_ = 0;
  std::string_view pieces_[kSize];
  uint64_t hashes_[kSize];
};

}  // namespace

void TokenizerEncoder::encode_piece_uncached(std::string_view piece, EncodeScratch& scratch,
                                             std::vector<uint32_t>& out) const {
  const bool byte_level = pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  if (model_kind == ModelKind::BPE) {
    if (bpe_ignore_merges) {
      // Among the model's own tokens only (a symbol's token): a word that
      // spells an added token the model lacks is merged like any other.
      const auto whole =
          bpe_symbol_index.find(byte_level ? byte_level_encode(piece, byte_to_unicode) : std::string(piece));
      if (whole != bpe_symbol_index.end() && bpe_symbol_token[whole->second] >= 0) {
        out.push_back(static_cast<uint32_t>(bpe_symbol_token[whole->second]));
        return;
      }
    }
    // A byte-level model's symbols are the raw bytes themselves.
    if (byte_level) return detail::bpe_encode_raw_bytes(*this, piece, scratch, out);
    return detail::bpe_encode_mapped(*this, piece, scratch, out);
  }
  const auto encode = model_kind == ModelKind::WordPiece ? &detail::wordpiece_encode : &detail::unigram_encode;
  if (byte_level) return encode(*this, byte_level_encode(piece, byte_to_unicode), scratch, out);
  encode(*this, piece, scratch, out);
}

void TokenizerEncoder::append_piece_ids(std::string_view piece, TokenPieceCache& cache,
                                        std::vector<uint32_t>& ids) const {
  if (piece.empty()) return;
  append_ids(cached(cache, piece_model(), piece,
                    [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                      encode_piece_uncached(piece, scratch, out);
                    }),
             ids);
}

// The per-piece members key their pieces as the text path does where the
// model sees the same input; a piece given in a form the text path never
// produces gets a key of its own.
std::span<const uint32_t> TokenizerEncoder::encode_piece_bpe(std::string_view piece,
                                                             TokenPieceCache& cache) const {
  if (pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
    std::string raw;
    size_t pos = 0;
    uint32_t cp = 0;
    bool mapped = true;
    while (mapped && next_codepoint(piece, pos, cp)) {
      const auto it = byte_decoder.find(cp);
      mapped = it != byte_decoder.end();
      if (mapped) raw.push_back(static_cast<char>(it->second));
    }
    if (mapped) {
      return cached(cache, PieceModel::Bpe, raw,
                    [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                      encode_piece_uncached(raw, scratch, out);
                    });
    }
    return cached(cache, PieceModel::BpeGiven, piece,
                  [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                    detail::bpe_encode_mapped(*this, piece, scratch, out);
                  });
  }
  return cached(cache, PieceModel::Bpe, piece,
                [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                  detail::bpe_encode_mapped(*this, piece, scratch, out);
                });
}

std::span<const uint32_t> TokenizerEncoder::encode_piece_wordpiece(std::string_view word,
                                                                   TokenPieceCache& cache) const {
  const bool given = pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  return cached(cache, given ? PieceModel::WordPieceGiven : PieceModel::WordPiece, word,
                [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                  detail::wordpiece_encode(*this, word, scratch, out);
                });
}

std::span<const uint32_t> TokenizerEncoder::encode_piece_unigram(std::string_view word,
                                                                 TokenPieceCache& cache) const {
  const bool given = pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  return cached(cache, given ? PieceModel::UnigramGiven : PieceModel::Unigram, word,
                [&](EncodeScratch& scratch, std::vector<uint32_t>& out) {
                  detail::unigram_encode(*this, word, scratch, out);
                });
}

void TokenizerEncoder::encode_text_append(std::string_view text, TokenPieceCache& cache,
                                          std::vector<uint32_t>& ids) const {
  std::string storage;
  const std::string_view valid = as_valid_utf8(text, storage);
  if (!custom_pipeline) {
    PieceBatch batch(*this, cache, ids);
    const auto add = [&](std::string_view piece) { batch.add(piece); };
    if (pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
      for_each_space_headed_piece(valid, add);
    } else if (own_layout) {
      for_each_whitespace_word(valid, add);
    } else {
      for_each_whitespace_word<false>(valid, add);
    }
    batch.flush();
    return;
  }
  for_each_pipeline_piece(
      valid, [&](std::string_view piece) { append_piece_ids(piece, cache, ids); },
      [&](uint32_t id) { ids.push_back(id); });
}

void TokenizerEncoder::for_each_pipeline_piece(std::string_view valid,
                                               const std::function<void(std::string_view)>& on_piece,
                                               const std::function<void(uint32_t)>& on_id) const {
  std::vector<AddedTokenMatcher::Segment> raw;
  std::vector<AddedTokenMatcher::Segment> normalized_segments;
  std::vector<TextPiece> pieces;
  split_added(raw_added_tokens, valid, raw);
  for (const AddedTokenMatcher::Segment& segment : raw) {
    if (segment.is_token) {
      on_id(segment.id);
      continue;
    }
    std::string normalized(segment.text);
    size_t origin = segment.text.data() == valid.data() ? first_codepoint_bytes(normalized) : 0;
    apply_normalizer_steps(normalizer_steps, normalized, origin);
    split_added(normalized_added_tokens, normalized, normalized_segments);
    for (const AddedTokenMatcher::Segment& part : normalized_segments) {
      if (part.is_token) {
        on_id(part.id);
        continue;
      }
      pieces.clear();
      const bool first = part.text.data() == normalized.data();
      pieces.push_back({std::string(part.text), first ? std::min(origin, part.text.size()) : 0});
      apply_pre_tokenizer_steps(pre_tokenizer_steps, pieces);
      for (const TextPiece& piece : pieces) on_piece(piece.text);
    }
  }
}

}  // namespace vornix::tokenize
