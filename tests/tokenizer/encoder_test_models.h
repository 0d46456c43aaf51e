#pragma once
// Small hand-made models for the encoder tests, built from a parsed record
// so each test states its vocabulary and merges in a line or two.

#include <string>
#include <utility>
#include <vector>

#include "tokenizer/tokenizer_encoder.h"

namespace encoder_test {

using vornix::tokenize::TokenizerData;
using vornix::tokenize::TokenizerEncoder;
using vornix::tokenize::TokenPieceCache;

// Vocabulary entries get ids 0, 1, 2, ... in list order.
inline TokenizerData data_with_vocab(const std::vector<std::string>& tokens) {
  TokenizerData data;
  for (size_t i = 0; i < tokens.size(); ++i) data.vocab[tokens[i]] = static_cast<uint32_t>(i);
  return data;
}

inline TokenizerEncoder make_encoder(TokenizerData data) {
  TokenizerEncoder enc;
  enc.load_from_data(std::move(data));
  return enc;
}

// A character-level BPE model (white-space words) with these merges.
inline TokenizerEncoder char_bpe(const std::vector<std::string>& tokens,
                                 const std::vector<std::pair<std::string, std::string>>& merges,
                                 const std::string& unk = "") {
  TokenizerData data = data_with_vocab(tokens);
  data.merges = merges;
  data.unk_token = unk;
  data.pre_tokenizer_kind = PreTokenizerKind::Whitespace;
  return make_encoder(std::move(data));
}

inline std::vector<uint32_t> encode(const TokenizerEncoder& enc, const std::string& text) {
  TokenPieceCache cache;
  std::vector<uint32_t> ids;
  enc.encode_text_append(text, cache, ids);
  return ids;
}

// The token texts of `ids`, joined by '|', for readable expectations.
inline std::string texts(const TokenizerEncoder& enc, const std::vector<uint32_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '|';
    out += enc.id_to_token(ids[i]);
  }
  return out;
}

}  // namespace encoder_test
