#include <cctype>

#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

bool is_space_byte(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void append_byte_level_decoded(const std::unordered_map<uint32_t, uint8_t>& byte_decoder,
                               std::string_view text, std::string& out) {
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    const auto it = byte_decoder.find(cp);
    if (it != byte_decoder.end()) {
      out.push_back(static_cast<char>(it->second));
    } else {
      append_utf8(cp, out);
    }
  }
}

}  // namespace

std::string TokenizerEncoder::id_to_token(uint32_t id) const {
  if (id < id_to_token_table.size()) return id_to_token_table[id];
  const auto it = sparse_id_to_token.find(id);
  return it == sparse_id_to_token.end() ? std::string() : it->second;
}

// Only WordPiece marks word-internal pieces, so only its tokens lose the
// prefix; and only byte-level BPE encodes through the byte alphabet, so only
// its tokens are mapped back (other models' text passes unchanged, which
// keeps characters such as U+00E9 from turning into single bytes).
std::string TokenizerEncoder::decode(const std::vector<uint32_t>& ids, bool skip_special_tokens,
                                     bool clean_up_tokenization_spaces) const {
  const bool strip_prefix = model_kind == ModelKind::WordPiece;
  const bool byte_level =
      model_kind == ModelKind::BPE && pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  std::string out;
  for (const uint32_t id : ids) {
    if (skip_special_tokens && special_ids.count(id) != 0) continue;
    const std::string* token = nullptr;
    if (id < id_to_token_table.size()) {
      token = &id_to_token_table[id];
    } else {
      const auto it = sparse_id_to_token.find(id);
      if (it != sparse_id_to_token.end()) token = &it->second;
    }
    if (token == nullptr || token->empty()) continue;
    std::string_view text = *token;
    if (strip_prefix && starts_with(text, continuing_subword_prefix)) {
      text.remove_prefix(continuing_subword_prefix.size());
    }
    if (byte_level) {
      append_byte_level_decoded(byte_decoder, text, out);
    } else {
      out.append(text);
    }
  }
  return clean_up_tokenization_spaces ? clean_up_tokenization(out) : out;
}

std::vector<std::string> TokenizerEncoder::decode_batch(
    const std::vector<std::vector<uint32_t>>& batch, bool skip_special_tokens,
    bool clean_up_tokenization_spaces) const {
  std::vector<std::string> out;
  out.reserve(batch.size());
  for (const auto& ids : batch) {
    out.push_back(decode(ids, skip_special_tokens, clean_up_tokenization_spaces));
  }
  return out;
}

std::string TokenizerEncoder::byte_level_decode(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  append_byte_level_decoded(byte_decoder, text, out);
  return out;
}

std::string TokenizerEncoder::clean_up_tokenization(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (const char c : text) {
    if (is_space_byte(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace vornix::tokenize
