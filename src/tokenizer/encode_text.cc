#include <algorithm>

#include "tokenizer/byte_level.h"
#include "tokenizer/encoder_detail.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

// `text` as valid UTF-8, each ill-formed sequence one U+FFFD, as the
// pipeline's steps expect it.
std::string_view valid_utf8(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage.clear();
  storage.reserve(text.size() + 8);
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) append_utf8(cp, storage);
  return storage;
}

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

}  // namespace

// One key buffer serves the whole text, so a piece found in the cache costs
// one key build and one hash lookup, with no allocation.
void TokenizerEncoder::append_piece_ids(std::string_view piece, std::string& key,
                                        TokenPieceCache& cache, std::vector<uint32_t>& ids) const {
  if (piece.empty()) return;
  const bool byte_level = pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  detail::PieceEncoder encode = nullptr;
  std::string mapped;
  std::string_view input = piece;
  if (model_kind == ModelKind::BPE) {
    key.assign("bpe:");
    if (byte_level) {
      // The same mapping as byte_level_encode, written straight into the
      // key; the symbols are then the raw bytes themselves.
      for (const char c : piece) key += byte_to_unicode[static_cast<unsigned char>(c)];
      encode = &detail::bpe_encode_raw_bytes;
    } else {
      key.append(piece);
      encode = &detail::bpe_encode_mapped;
    }
  } else {
    if (byte_level) {
      mapped = byte_level_encode(piece, byte_to_unicode);
      input = mapped;
    }
    key.assign(model_kind == ModelKind::WordPiece ? "wp:" : "uni:").append(input);
    encode = model_kind == ModelKind::WordPiece ? &detail::wordpiece_encode : &detail::unigram_encode;
  }
  const std::vector<uint32_t>& found =
      detail::find_or_encode(cache, key, [&](std::vector<uint32_t>& out) {
        if (bpe_ignore_merges && model_kind == ModelKind::BPE) {
          const auto whole = vocab.find(key.substr(4));
          if (whole != vocab.end()) {
            out.push_back(whole->second);
            return;
          }
        }
        encode(*this, input, out);
      });
  ids.insert(ids.end(), found.begin(), found.end());
}

void TokenizerEncoder::encode_text_append(std::string_view text, TokenPieceCache& cache,
                                          std::vector<uint32_t>& ids) const {
  std::string key;
  if (!custom_pipeline) {
    const std::vector<std::string> pieces = pre_tokenizer_kind == PreTokenizerKind::ByteLevel
                                                ? pretokenize(text)
                                                : split_whitespace_words(text);
    for (const std::string& piece : pieces) append_piece_ids(piece, key, cache, ids);
    return;
  }
  std::string storage;
  const std::string_view valid = valid_utf8(text, storage);
  std::vector<AddedTokenMatcher::Segment> raw;
  std::vector<AddedTokenMatcher::Segment> normalized_segments;
  std::vector<TextPiece> pieces;
  split_added(raw_added_tokens, valid, raw);
  for (const AddedTokenMatcher::Segment& segment : raw) {
    if (segment.is_token) {
      ids.push_back(segment.id);
      continue;
    }
    std::string normalized(segment.text);
    size_t origin = segment.text.data() == valid.data() ? first_codepoint_bytes(normalized) : 0;
    apply_normalizer_steps(normalizer_steps, normalized, origin);
    split_added(normalized_added_tokens, normalized, normalized_segments);
    for (const AddedTokenMatcher::Segment& part : normalized_segments) {
      if (part.is_token) {
        ids.push_back(part.id);
        continue;
      }
      pieces.clear();
      const bool first = part.text.data() == normalized.data();
      pieces.push_back({std::string(part.text), first ? std::min(origin, part.text.size()) : 0});
      apply_pre_tokenizer_steps(pre_tokenizer_steps, pieces);
      for (const TextPiece& piece : pieces) append_piece_ids(piece.text, key, cache, ids);
    }
  }
}

}  // namespace vornix::tokenize
