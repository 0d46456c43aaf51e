#include "tokenizer/encoder_detail.h"
#include "tokenizer/pretokenize.h"

namespace vornix::tokenize {

// One key buffer serves the whole text, so a piece found in the cache costs
// one key build and one hash lookup, with no allocation.
void TokenizerEncoder::encode_text_append(std::string_view text, TokenPieceCache& cache,
                                          std::vector<uint32_t>& ids) const {
  const bool byte_level = pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  const std::vector<std::string> pieces =
      byte_level ? pretokenize(text) : split_whitespace_words(text);
  std::string key;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    detail::PieceEncoder encode = nullptr;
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
    } else if (model_kind == ModelKind::WordPiece) {
      key.assign("wp:").append(piece);
      encode = &detail::wordpiece_encode;
    } else {
      key.assign("uni:").append(piece);
      encode = &detail::unigram_encode;
    }
    const std::vector<uint32_t>& found = detail::find_or_encode(
        cache, key, [&](std::vector<uint32_t>& out) { encode(*this, piece, out); });
    ids.insert(ids.end(), found.begin(), found.end());
  }
}

}  // namespace vornix::tokenize
