#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

const std::vector<uint32_t>& TokenizerEncoder::encode_piece_wordpiece(std::string_view word,
                                                         TokenPieceCache& cache) const {
  return cache["wordpiece:" + std::string(word)];
}

}  // namespace vornix::tokenize
