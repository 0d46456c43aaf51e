#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tokenizer/byte_level.h"
#include "tokenizer/encoder_detail.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

// Ids up to this many slots past the vocabulary size get a dense slot; a file
// with a few huge ids must not make the table enormous.
size_t dense_id_slots(size_t largest_id_plus_one, size_t entries) {
  return std::min(largest_id_plus_one, 2 * entries + 1024);
}

std::vector<std::pair<std::string, uint32_t>> sort_vocab_entries_by_id(
    const std::unordered_map<std::string, uint32_t>& vocab) {
  std::vector<std::pair<std::string, uint32_t>> entries(vocab.begin(), vocab.end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  return entries;
}

void sort_piece_indices_by_length(const std::vector<UnigramModelPiece>& pieces,
                                  std::vector<size_t>& indices) {
  std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
    return pieces[a].chars.size() > pieces[b].chars.size();
  });
}

// Byte trie over the pieces' re-encoded texts. Where two pieces share a text,
// the node keeps the higher score (the earlier one on a tie), which is the
// one the lattice would keep.
detail::UnigramTrie build_unigram_trie(const std::vector<UnigramModelPiece>& pieces) {
  std::vector<std::map<uint8_t, uint32_t>> children(1);
  std::vector<int32_t> node_piece(1, -1);
  for (size_t i = 0; i < pieces.size(); ++i) {
    uint32_t node = 0;
    for (const std::string& ch : pieces[i].chars) {
      for (const char c : ch) {
        const auto byte = static_cast<uint8_t>(c);
        const auto it = children[node].find(byte);
        if (it != children[node].end()) {
          node = it->second;
          continue;
        }
        const auto child = static_cast<uint32_t>(children.size());
        children[node].emplace(byte, child);
        children.emplace_back();
        node_piece.push_back(-1);
        node = child;
      }
    }
    int32_t& slot = node_piece[node];
    if (slot < 0 || pieces[i].score > pieces[static_cast<size_t>(slot)].score) {
      slot = static_cast<int32_t>(i);
    }
  }
  detail::UnigramTrie trie;
  trie.nodes.resize(children.size());
  for (size_t node = 0; node < children.size(); ++node) {
    trie.nodes[node].piece = node_piece[node];
    trie.nodes[node].edge_begin = static_cast<uint32_t>(trie.edge_bytes.size());
    for (const auto& [byte, child] : children[node]) {
      trie.edge_bytes.push_back(byte);
      trie.edge_child.push_back(child);
    }
    trie.nodes[node].edge_end = static_cast<uint32_t>(trie.edge_bytes.size());
  }
  return trie;
}

void build_bpe_tables(TokenizerEncoder& enc, const TokenizerData& data) {
  const size_t symbols = data.merges.size() + enc.vocab.size() + 256;
  enc.bpe_symbols.reserve(symbols);
  enc.bpe_symbol_index.reserve(symbols);
  enc.merges.reserve(data.merges.size() * 13 / 10 + 8);
  if (enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
    for (const std::string& ch : enc.byte_to_unicode) enc.ensure_symbol(ch);
  }
  for (const auto& entry : enc.vocab) enc.ensure_symbol(entry.first);
  for (size_t i = 0; i < data.merges.size(); ++i) {
    const auto& [left, right] = data.merges[i];
    const uint32_t l = enc.ensure_symbol(left);
    const uint32_t r = enc.ensure_symbol(right);
    const uint32_t m = enc.ensure_symbol(left + right);
    enc.merges.try_emplace(TokenizerEncoder::pair_key(l, r),
                           MergeRule{static_cast<uint32_t>(i), m});
  }
  enc.bpe_pairs.build(enc.merges);
  enc.bpe_symbol_token.assign(enc.bpe_symbols.size(), -1);
  for (size_t s = 0; s < enc.bpe_symbols.size(); ++s) {
    const std::string& text = enc.bpe_symbols[s];
    const auto it = enc.vocab.find(text);
    if (it != enc.vocab.end() && enc.added_only_tokens.count(text) == 0) {
      enc.bpe_symbol_token[s] = it->second;
    }
    if (!text.empty() && text.size() <= 4) {
      enc.bpe_step_symbol.emplace(detail::pack_step_bytes(text), static_cast<uint32_t>(s));
    }
  }
  if (enc.has_unk) enc.bpe_unk_symbol = enc.bpe_symbol_index.at(enc.unk_token);
  // The byte characters are symbols 0..255, in byte order.
  if (enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel && !enc.has_unk) {
    enc.bpe_drops_missing_bytes =
        std::any_of(enc.bpe_symbol_token.begin(), enc.bpe_symbol_token.begin() + 256,
                    [](int64_t token) { return token < 0; });
  }
}

void build_unigram_tables(TokenizerEncoder& enc, TokenizerData& data) {
  std::vector<UnigramEntry> entries = std::move(data.unigram_vocab);
  if (entries.empty()) {
    for (auto& [token, id] : sort_vocab_entries_by_id(enc.vocab)) {
      if (enc.added_only_tokens.count(token) == 0) entries.push_back(UnigramEntry{std::move(token), -1.0});
    }
  }
  // A piece listed again is the model's at its last position only, with
  // that position's id and score.
  std::vector<bool> listed_later(entries.size(), false);
  std::unordered_set<std::string_view> seen;
  for (size_t i = entries.size(); i-- > 0;) listed_later[i] = !seen.insert(entries[i].piece).second;
  enc.unigram_pieces.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    UnigramEntry& entry = entries[i];
    const auto it = enc.vocab.find(entry.piece);
    if (it == enc.vocab.end() || listed_later[i]) continue;
    std::vector<std::string> chars = split_codepoints(entry.piece);
    if (chars.empty()) continue;
    enc.unigram_pieces.push_back(
        UnigramModelPiece{std::move(entry.piece), std::move(chars), entry.score, it->second});
  }
  double min_score = 0.0;
  for (size_t i = 0; i < enc.unigram_pieces.size(); ++i) {
    const UnigramModelPiece& piece = enc.unigram_pieces[i];
    enc.unigram_first_char_index[piece.chars.front()].push_back(i);
    min_score = i == 0 ? piece.score : std::min(min_score, piece.score);
  }
  for (auto& entry : enc.unigram_first_char_index) {
    sort_piece_indices_by_length(enc.unigram_pieces, entry.second);
  }
  enc.unigram_trie = build_unigram_trie(enc.unigram_pieces);
  // An uncovered code point scores below every piece, as the reference
  // library scores its unknown token.
  enc.unigram_unk_score = min_score - 10.0;
}

bool is_own_split(PreTokenizerKind kind, const std::vector<PreTokenizerStep>& steps) {
  if (steps.size() != 1) return false;
  return kind == PreTokenizerKind::ByteLevel ? steps[0].kind == PreTokenizerStepKind::SpaceHeadedWords
                                             : steps[0].kind == PreTokenizerStepKind::WhitespaceWords;
}

// The way from text to pieces. A record built by hand cuts as its kind
// says; a file as its sections say, which for the system's own files is
// the same split, taken on the direct path.
void build_text_pipeline(TokenizerEncoder& enc, TokenizerData& data) {
  enc.normalizer_steps = std::move(data.normalizer_steps);
  if (data.has_pre_tokenizer_steps) {
    enc.pre_tokenizer_steps = std::move(data.pre_tokenizer_steps);
  } else {
    enc.pre_tokenizer_steps = {step_of(enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel
                                           ? PreTokenizerStepKind::SpaceHeadedWords
                                           : PreTokenizerStepKind::WhitespaceWords)};
  }
  for (const TokenizerData::MatchedAddedToken& token : data.matched_added_tokens) {
    if (!token.normalized) {
      enc.raw_added_tokens.add(token.content, token.id);
      continue;
    }
    // Looked for in normalized text, so in its normalized form.
    std::string content = token.content;
    size_t origin = 0;
    apply_normalizer_steps(enc.normalizer_steps, content, origin);
    enc.normalized_added_tokens.add(content, token.id);
  }
  enc.custom_pipeline = !enc.normalizer_steps.empty() || !enc.raw_added_tokens.empty() ||
                        !enc.normalized_added_tokens.empty() ||
                        !is_own_split(enc.pre_tokenizer_kind, enc.pre_tokenizer_steps);
  enc.bpe_ignore_merges = data.ignore_merges;
  enc.own_layout = !data.has_pre_tokenizer_steps || (!enc.custom_pipeline && data.own_form);
}

// The way from ids to text. A record built by hand decodes as the system's
// own layout of its kind: byte-level text mapped back, WordPiece joined as
// its decoder joins it, other tokens as they are.
void build_decoder(TokenizerEncoder& enc, TokenizerData& data) {
  if (data.has_decoder_plan) {
    enc.decoder = std::move(data.decoder);
  } else if (enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
    DecoderStep step;
    step.kind = DecoderStepKind::ByteLevel;
    enc.decoder.present = true;
    enc.decoder.steps = {step};
  } else if (enc.model_kind == ModelKind::WordPiece) {
    DecoderStep step;
    step.kind = DecoderStepKind::WordPiece;
    step.model_prefix = true;
    enc.decoder.present = true;
    enc.decoder.steps = {step};
  }
  for (DecoderStep& step : enc.decoder.steps) {
    if (step.kind == DecoderStepKind::WordPiece && step.model_prefix) step.prefix = enc.continuing_subword_prefix;
  }
}

// An added token marked "normalized" reads as its content through the
// file's normalizer, as the library shows it ("THE" under Lowercase is
// "the"). The system's own layouts have no normalizer, so this is theirs
// unchanged.
void show_normalized_added_tokens(TokenizerEncoder& enc, const TokenizerData& data) {
  if (enc.normalizer_steps.empty()) return;
  for (const std::string& content : data.normalized_added_contents) {
    const auto it = data.added_tokens.find(content);
    if (it == data.added_tokens.end()) continue;
    std::string text = content;
    size_t origin = 0;
    apply_normalizer_steps(enc.normalizer_steps, text, origin);
    if (text.empty() || text == content) continue;
    const uint32_t id = it->second;
    (id < enc.id_to_token_table.size() ? enc.id_to_token_table[id] : enc.sparse_id_to_token[id]) = text;
  }
}

// The ids skip_special_tokens leaves out. The system's own layouts keep
// their six names beside the added tokens marked special. In a file written
// elsewhere only what it marks special is, and by text as the library
// skips: an id whose text is the content of a special added token.
void mark_special_ids(TokenizerEncoder& enc, const TokenizerData& data) {
  const std::unordered_set<std::string>& special = data.special_added_tokens;
  if (!enc.own_layout) {
    if (special.empty()) return;
    for (size_t id = 0; id < enc.id_to_token_table.size(); ++id) {
      if (special.count(enc.id_to_token_table[id]) != 0) enc.special_ids.insert(static_cast<uint32_t>(id));
    }
    for (const auto& [id, text] : enc.sparse_id_to_token) {
      if (special.count(text) != 0) enc.special_ids.insert(id);
    }
    return;
  }
  for (const char* name : {"<unk>", "<s>", "</s>", "<pad>", "<cls>", "<sep>"}) {
    const auto it = enc.vocab.find(name);
    if (it != enc.vocab.end()) enc.special_ids.insert(it->second);
  }
  for (const std::string& content : special) {
    const auto it = enc.vocab.find(content);
    if (it != enc.vocab.end()) enc.special_ids.insert(it->second);
  }
}

}  // namespace

bool TokenizerEncoder::load(const std::string& path, std::string& err) {
  std::string content;
  if (!read_tokenizer_file(path, content, err)) return false;
  if (content.empty()) {
    err = "tokenizer file is empty: " + path;
    return false;
  }
  TokenizerData data;
  data.vocab.reserve(65536);
  if (!detail::parse_tokenizer_json_content(content, data)) {
    if (data.unsupported) {
      err = data.error + " in " + path;
    } else {
      err = "failed to parse tokenizer.json: " + (data.error.empty() ? "" : data.error + ": ") + path;
    }
    return false;
  }
  const bool without_use_regex = data.byte_level_without_use_regex;
  const std::vector<std::string> unapplied = std::move(data.unapplied_sections);
  const std::vector<TokenizerData::RenumberedToken> renumbered = std::move(data.renumbered_added_tokens);
  load_from_data(std::move(data));
  if (!decoder.refusal.empty()) decoder.refusal += " in " + path;
  std::vector<std::string> warnings;
  // Cutting or padding texts is the caller's business here: every text is
  // encoded whole, so a file that asks for either is told it is not done.
  for (const std::string& section : unapplied) {
    warnings.push_back("\"" + section + "\" in " + path + " is not applied: every text is encoded whole, " +
                       (section == "truncation" ? "never cut to a length" : "never padded"));
  }
  if (!renumbered.empty()) {
    const TokenizerData::RenumberedToken& first = renumbered.front();
    std::string more;
    if (renumbered.size() > 1) more = " (and " + std::to_string(renumbered.size() - 1) + " more)";
    warnings.push_back("added token \"" + first.content + "\" in " + path + " is written with id " +
                       std::to_string(first.written) + " but takes id " + std::to_string(first.id) + more +
                       ", as the tokenizers library numbers added tokens: the vocabulary's id of the text, "
                       "or else the next one after the vocabulary");
  }
  if (without_use_regex) {
    // Such files are mostly the library's from before the key, which means
    // its expression there; the split is kept for this system's earlier
    // files, whose corpora were tokenized with it.
    warnings.push_back("ByteLevel pre-tokenizer without \"use_regex\" in " + path +
                   ": text is cut with this system's own byte-level split (each run of white space "
                   "joined to the word after it), as in its earlier files, not with the tokenizers "
                   "library's ByteLevel expression, which gives other ids; add \"use_regex\": true "
                   "for the library's meaning, or put a Split by this system's expression before a "
                   "ByteLevel with \"use_regex\": false (as its writer now does) to keep this split "
                   "without this warning");
  }
  for (const std::string& warning : warnings) load_warning += (load_warning.empty() ? "" : "; ") + warning;
  return true;
}

// Builds a whole new encoder and then takes its place, so no table of the
// previous model survives.
void TokenizerEncoder::load_from_data(TokenizerData&& data) {
  TokenizerEncoder next;
  next.vocab = std::move(data.vocab);
  next.model_kind = data.model_kind;
  next.pre_tokenizer_kind = data.pre_tokenizer_kind;
  next.continuing_subword_prefix =
      data.continuing_subword_prefix.empty() ? "##" : data.continuing_subword_prefix;
  next.max_input_chars_per_word = data.max_input_chars_per_word;
  next.byte_to_unicode = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  build_text_pipeline(next, data);
  build_decoder(next, data);
  next.added_only_tokens = std::move(data.added_only_tokens);

  uint64_t largest_id_plus_one = 0;
  size_t longest_token = 0;
  for (const auto& [token, id] : next.vocab) {
    largest_id_plus_one = std::max<uint64_t>(largest_id_plus_one, uint64_t{id} + 1);
    longest_token = std::max(longest_token, token.size());
  }
  next.id_limit_ = static_cast<size_t>(largest_id_plus_one);
  next.wordpiece_max_token_bytes = longest_token;
  next.id_to_token_table.assign(dense_id_slots(next.id_limit_, next.vocab.size()), std::string());
  // Where texts share an id, a non-empty one shows, so emitted ids decode.
  for (const auto& [token, id] : next.vocab) {
    std::string& slot =
        id < next.id_to_token_table.size() ? next.id_to_token_table[id] : next.sparse_id_to_token[id];
    if (slot.empty()) slot = token;
  }

  // Each position of a Unigram vocabulary list is its piece's id, also
  // where a piece is listed again (the vocabulary holds the later one).
  for (size_t i = 0; i < data.unigram_vocab.size() && i < next.id_to_token_table.size(); ++i) {
    std::string& slot = next.id_to_token_table[i];
    if (slot.empty()) slot = data.unigram_vocab[i].piece;
  }
  if (!next.own_layout) {
    const auto empty = next.vocab.find("");
    if (empty != next.vocab.end()) next.empty_token_ids.insert(empty->second);
    for (size_t i = 0; i < data.unigram_vocab.size(); ++i) {
      if (data.unigram_vocab[i].piece.empty()) next.empty_token_ids.insert(static_cast<uint32_t>(i));
    }
  }
  // The Unigram layout names its unknown token by position ("unk_id").
  next.unk_token = data.unk_token;
  if (next.model_kind == ModelKind::Unigram && data.has_unk_id) {
    const std::string token = next.id_to_token(data.unk_id);
    if (!token.empty()) next.unk_token = token;
  }
  const auto unk = next.unk_token.empty() ? next.vocab.end() : next.vocab.find(next.unk_token);
  if (unk != next.vocab.end()) {
    next.has_unk = true;
    next.unk_id = unk->second;
  }

  if (next.model_kind == ModelKind::BPE) {
    build_bpe_tables(next, data);
  } else if (next.model_kind == ModelKind::Unigram) {
    build_unigram_tables(next, data);
  }

  for (size_t b = 0; b < 256; ++b) {
    size_t pos = 0;
    uint32_t cp = 0;
    next_codepoint(next.byte_to_unicode[b], pos, cp);
    next.byte_decoder[cp] = static_cast<uint8_t>(b);
  }
  show_normalized_added_tokens(next, data);
  if (next.decoder.steps.size() == 1 && next.decoder.steps[0].kind == DecoderStepKind::ByteLevel) {
    next.id_to_bytes_table.reserve(next.id_to_token_table.size());
    for (const std::string& token : next.id_to_token_table) {
      next.id_to_bytes_table.push_back(detail::byte_level_token_bytes(next.byte_decoder, token));
    }
  }
  mark_special_ids(next, data);
  *this = std::move(next);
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
