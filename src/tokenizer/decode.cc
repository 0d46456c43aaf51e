#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

std::string TokenizerEncoder::decode(const std::vector<uint32_t>& ids, bool skip_special_tokens,
                                     bool clean_up_tokenization_spaces) const {
  (void)ids; (void)skip_special_tokens; (void)clean_up_tokenization_spaces;
  return {};
}

std::vector<std::string> TokenizerEncoder::decode_batch(
    const std::vector<std::vector<uint32_t>>& batch, bool skip_special_tokens,
    bool clean_up_tokenization_spaces) const {
  std::vector<std::string> out;
  out.reserve(batch.size());
  for (const auto& ids : batch) out.push_back(decode(ids, skip_special_tokens, clean_up_tokenization_spaces));
  return out;
}

std::string TokenizerEncoder::byte_level_decode(std::string_view text) const { return std::string(text); }

std::string TokenizerEncoder::clean_up_tokenization(std::string_view text) const { return std::string(text); }

}  // namespace vornix::tokenize
