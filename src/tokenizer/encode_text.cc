#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

void TokenizerEncoder::encode_text_append(std::string_view text, TokenPieceCache& cache,
                                          std::vector<uint32_t>& ids) const {
  (void)text; (void)cache; (void)ids;
}

}  // namespace vornix::tokenize
