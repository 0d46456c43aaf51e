#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

const std::vector<uint32_t>& TokenizerEncoder::encode_piece_unigram(std::string_view word,
                                                         TokenPieceCache& cache) const {
  return cache["unigram:" + std::string(word)];
}

}  // namespace vornix::tokenize

namespace vornix::tokenize {

bool TokenizerEncoder::unigram_match(const std::vector<std::string>& piece_chars,
                                     const std::vector<std::string>& text_chars, size_t pos) {
  if (pos > text_chars.size() || piece_chars.size() > text_chars.size() - pos) return false;
  for (size_t i = 0; i < piece_chars.size(); ++i) {
    if (piece_chars[i] != text_chars[pos + i]) return false;
  }
  return true;
}

}  // namespace vornix::tokenize
