#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/encoder_detail.h"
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

// Metaspace back to spaces: the replacement becomes a space, except in the
// first token, where the prepended one stood (there it is dropped, unless
// nothing was prepended).
void apply_metaspace(const DecoderStep& step, std::vector<std::string>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool drop = i == 0 && step.prepend_scheme != PrependScheme::Never;
    replace_all(tokens[i], step.replacement, drop ? "" : " ");
  }
}

void apply_wordpiece(const DecoderStep& step, std::vector<std::string>& tokens) {
  std::string joined;
  for (size_t i = 0; i < tokens.size(); ++i) {
    joined.clear();
    append_wordpiece_token(tokens[i], i == 0, step.prefix, step.cleanup, joined);
    tokens[i].swap(joined);
  }
}

// Bytes that are no UTF-8 become U+FFFD, one for each maximal ill-formed
// part, as the library's ByteLevel decoder turns its bytes into text.
void replace_invalid_utf8(std::string& bytes) {
  std::string storage;
  const std::string_view valid = as_valid_utf8(bytes, storage);
  if (valid.data() != bytes.data()) bytes.assign(valid);
}

void apply_byte_level(const std::unordered_map<uint32_t, uint8_t>& byte_decoder, bool replace_invalid,
                      std::vector<std::string>& tokens) {
  std::string bytes;
  for (const std::string& token : tokens) bytes += detail::byte_level_token_bytes(byte_decoder, token);
  if (replace_invalid) replace_invalid_utf8(bytes);
  tokens.assign(1, std::move(bytes));
}

}  // namespace

namespace detail {

std::string byte_level_token_bytes(const std::unordered_map<uint32_t, uint8_t>& byte_decoder,
                                   std::string_view token) {
  std::string out;
  out.reserve(token.size());
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(token, pos, cp)) {
    const auto it = byte_decoder.find(cp);
    if (it == byte_decoder.end()) return std::string(token);
    out.push_back(static_cast<char>(it->second));
  }
  return out;
}

}  // namespace detail

std::string TokenizerEncoder::id_to_token(uint32_t id) const {
  const std::string* token = token_text(id, false);
  return token == nullptr ? std::string() : *token;
}

const std::string* TokenizerEncoder::token_text(uint32_t id, bool skip_special_tokens) const {
  if (skip_special_tokens && special_ids.count(id) != 0) return nullptr;
  const std::string* token = nullptr;
  if (id < id_to_token_table.size()) {
    token = &id_to_token_table[id];
  } else {
    const auto it = sparse_id_to_token.find(id);
    if (it != sparse_id_to_token.end()) token = &it->second;
  }
  if (token == nullptr || (token->empty() && empty_token_ids.count(id) == 0)) return nullptr;
  return token;
}

// The common decoders (one ByteLevel, one WordPiece, none) append token by
// token; others run the library's chain over the list of token texts. The
// bytes of this system's own byte-level layouts are given back as they are
// (a caller may join the bytes of pieces of a text); other files' become
// text as the library makes them.
std::string TokenizerEncoder::decode(const std::vector<uint32_t>& ids, bool skip_special_tokens,
                                     bool clean_up_tokenization_spaces) const {
  if (!decoder.refusal.empty()) return std::string();
  const std::vector<DecoderStep>& steps = decoder.steps;
  const bool replace_invalid = !own_layout;
  std::string out;
  if (steps.size() == 1 && steps[0].kind == DecoderStepKind::ByteLevel) {
    for (const uint32_t id : ids) {
      if (skip_special_tokens && special_ids.count(id) != 0) continue;
      if (id < id_to_bytes_table.size()) {
        out.append(id_to_bytes_table[id]);
        continue;
      }
      const auto it = sparse_id_to_token.find(id);
      if (it != sparse_id_to_token.end()) out += detail::byte_level_token_bytes(byte_decoder, it->second);
    }
    if (replace_invalid) replace_invalid_utf8(out);
  } else if (steps.empty()) {
    // No decoder: the library joins the tokens by spaces; this system's own
    // layouts without one join them as they are. An empty Sequence changes
    // nothing.
    const bool spaced = !decoder.present && !own_layout;
    bool first = true;
    for (const uint32_t id : ids) {
      const std::string* token = token_text(id, skip_special_tokens);
      if (token == nullptr) continue;
      if (spaced && !first) out.push_back(' ');
      out.append(*token);
      first = false;
    }
  } else if (steps.size() == 1 && steps[0].kind == DecoderStepKind::WordPiece) {
    bool first = true;
    for (const uint32_t id : ids) {
      const std::string* token = token_text(id, skip_special_tokens);
      if (token == nullptr) continue;
      append_wordpiece_token(*token, first, steps[0].prefix, steps[0].cleanup, out);
      first = false;
    }
  } else {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (const uint32_t id : ids) {
      const std::string* token = token_text(id, skip_special_tokens);
      if (token != nullptr) tokens.push_back(*token);
    }
    for (const DecoderStep& step : steps) {
      switch (step.kind) {
        case DecoderStepKind::ByteLevel: apply_byte_level(byte_decoder, replace_invalid, tokens); break;
        case DecoderStepKind::WordPiece: apply_wordpiece(step, tokens); break;
        case DecoderStepKind::Metaspace: apply_metaspace(step, tokens); break;
      }
    }
    for (const std::string& token : tokens) out += token;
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
