#include <cctype>
#include <string_view>
#include <utility>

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

// What the WordPiece decoder's clean-up removes within one token: a space
// before punctuation and before the parts of English contractions.
constexpr std::pair<std::string_view, std::string_view> kWordPieceCleanup[] = {
    {" .", "."},      {" ?", "?"},     {" !", "!"},           {" ,", ","},
    {" ' ", "'"},     {" n't", "n't"}, {" 'm", "'m"},         {" do not", " don't"},
    {" 's", "'s"},    {" 've", "'ve"}, {" 're", "'re"},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text.swap(out);
}

// One token as the WordPiece decoder joins it: a token after the first that
// begins with `prefix` loses it and glues onto the text before; any other
// token after the first gets one space in front. Clean-up applies to each
// token so joined (as that decoder does it), never across tokens.
void append_wordpiece_token(std::string_view token, bool first, const std::string& prefix,
                            bool cleanup, std::string& out) {
  const bool glued = !first && starts_with(token, prefix);
  const std::string_view body = glued ? token.substr(prefix.size()) : token;
  const bool spaced = !first && !glued;
  // Most tokens hold no space: then only the space put in front can start a
  // clean-up pattern, so the first pattern that fits there decides.
  if (!cleanup || body.find(' ') == std::string_view::npos) {
    if (spaced && cleanup) {
      for (const auto& [from, to] : kWordPieceCleanup) {
        if (starts_with(body, from.substr(1))) {
          out.append(to).append(body.substr(from.size() - 1));
          return;
        }
      }
    }
    if (spaced) out.push_back(' ');
    out.append(body);
    return;
  }
  std::string piece;
  piece.reserve(body.size() + 1);
  if (spaced) piece.push_back(' ');
  piece.append(body);
  for (const auto& [from, to] : kWordPieceCleanup) replace_all(piece, from, to);
  out += piece;
}

}  // namespace

std::string TokenizerEncoder::id_to_token(uint32_t id) const {
  if (id < id_to_token_table.size()) return id_to_token_table[id];
  const auto it = sparse_id_to_token.find(id);
  return it == sparse_id_to_token.end() ? std::string() : it->second;
}

// Only byte-level BPE encodes through the byte alphabet, so only its tokens
// are mapped back (other models' text passes unchanged, which keeps
// characters such as U+00E9 from turning into single bytes).
std::string TokenizerEncoder::decode(const std::vector<uint32_t>& ids, bool skip_special_tokens,
                                     bool clean_up_tokenization_spaces) const {
  const bool wordpiece = model_kind == ModelKind::WordPiece;
  const bool byte_level =
      model_kind == ModelKind::BPE && pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  std::string out;
  if (byte_level && !id_to_bytes_table.empty()) {
    for (const uint32_t id : ids) {
      if (id < id_to_bytes_table.size()) {
        if (skip_special_tokens && special_ids.count(id) != 0) continue;
        out.append(id_to_bytes_table[id]);
        continue;
      }
      if (skip_special_tokens && special_ids.count(id) != 0) continue;
      const auto it = sparse_id_to_token.find(id);
      if (it != sparse_id_to_token.end()) append_byte_level_decoded(byte_decoder, it->second, out);
    }
    return clean_up_tokenization_spaces ? clean_up_tokenization(out) : out;
  }
  bool first = true;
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
    if (wordpiece) {
      append_wordpiece_token(*token, first, wordpiece_decoder_prefix, wordpiece_decoder_cleanup, out);
    } else if (byte_level) {
      append_byte_level_decoded(byte_decoder, *token, out);
    } else {
      out.append(*token);
    }
    first = false;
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
