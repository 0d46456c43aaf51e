#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

bool TokenizerEncoder::load(const std::string& path, std::string& err) {
  err = "failed to read tokenizer file: " + path;
  return false;
}

void TokenizerEncoder::load_from_data(TokenizerData&& data) { (void)data; }

std::string TokenizerEncoder::id_to_token(uint32_t id) const {
  if (id < id_to_token_table.size()) return id_to_token_table[id];
  const auto it = sparse_id_to_token.find(id);
  return it == sparse_id_to_token.end() ? std::string() : it->second;
}

bool TokenizerEncoder::token_to_id(const std::string& token, uint32_t& id) const {
  const auto it = vocab.find(token);
  if (it == vocab.end()) return false;
  id = it->second;
  return true;
}

size_t TokenizerEncoder::vocab_size() const { return vocab.size(); }

size_t TokenizerEncoder::id_limit() const { return id_limit_; }

std::string TokenizerEncoder::model_name() const {
  switch (model_kind) {
    case ModelKind::BPE: return "BPE";
    case ModelKind::WordPiece: return "WordPiece";
    default: return "Unigram";
  }
}

uint32_t TokenizerEncoder::ensure_symbol(const std::string& text) {
  const auto [it, inserted] =
      bpe_symbol_index.try_emplace(text, static_cast<uint32_t>(bpe_symbols.size()));
  if (inserted) bpe_symbols.push_back(text);
  return it->second;
}

}  // namespace vornix::tokenize
