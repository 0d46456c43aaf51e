#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

const std::vector<uint32_t>& TokenizerEncoder::encode_piece_bpe(std::string_view piece,
                                                         TokenPieceCache& cache) const {
  return cache["bpe:" + std::string(piece)];
}

}  // namespace vornix::tokenize
