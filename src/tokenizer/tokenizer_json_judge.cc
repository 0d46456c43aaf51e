/*
 * Judges a tokenizer.json once it is read. It checks whether the model's fields fit its kind and
 * which options the encoder cannot reproduce. It also checks whether the model and decoder match
 * this system's own layouts, which added tokens are matched in text, and whether the unknown token
 * or unk_id names a model piece. Hard errors go through a local fail lambda into data.error;
 * options read but not reproduced go through refuse. judge_model_fields settles data.model_kind
 * for an untyped model, and judge_model and judge_model_tables then switch on that kind.
 */
#include "tokenizer/tokenizer_json_judge.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tokenizer/byte_level.h"
#include "tokenizer/json_scan.h"
#include "tokenizer/json_value.h"
#include "tokenizer/tokenizer_json_refusal.h"

namespace vornix::tokenize::detail {
namespace {

bool is_true(const JsonValue& value) { return value.kind == JsonValue::Kind::Bool && value.boolean; }

bool is_nonempty_string(const JsonValue& value) { return value.is_string() && !value.text.empty(); }

// A whole number from 0 to 2^64 - 1, written as plain digits.
bool read_u64(const JsonValue& value, uint64_t& out) {
  // from_chars into an unsigned type takes no sign, and ptr must reach the end. So "12" gives 12,
  // while "1.0", "1e3" and "-1" fail, and a value past 2^64 - 1 fails with a range error.
  if (value.kind != JsonValue::Kind::Number || value.text.empty()) return false;
  const char* end = value.text.data() + value.text.size();
  const auto [ptr, ec] = std::from_chars(value.text.data(), end, out);
  return ec == std::errc() && ptr == end && is_digit(value.text[0]);
}

bool has_key(const ModelOptions& m, std::string_view key) {
  return std::find(m.keys.begin(), m.keys.end(), key) != m.keys.end();
}

bool is_model_type(const std::string& type) { return type == "BPE" || type == "WordPiece" || type == "Unigram"; }

// The model a section without "type" is, told by its fields as the library
// tells it: a list vocabulary is Unigram's, an object with merges BPE's,
// and one with an unknown token, a prefix and a word length WordPiece's.
// False for what the library reads otherwise (as WordLevel) or not at all.
bool infer_model_kind(const ModelOptions& m, ModelKind& kind) {
  // The order of the tests decides. A list vocabulary is Unigram even with merges, and merges make
  // BPE even when the WordPiece keys are also present.
  if (m.vocab_list) {
    kind = ModelKind::Unigram;
  } else if (m.has_merges) {
    kind = ModelKind::BPE;
  } else if (has_key(m, "unk_token") && has_key(m, "continuing_subword_prefix") &&
             has_key(m, "max_input_chars_per_word")) {
    kind = ModelKind::WordPiece;
  } else {
    return false;
  }
  return true;
}

// True when the model is given nothing but tokens of its own vocabulary:
// byte-level pieces, with every byte's character a token.
bool meets_no_unknown(const TokenizerData& data) {
  if (data.pre_tokenizer_kind != PreTokenizerKind::ByteLevel) return false;
  // Each byte's character must be a model token, not one only the added tokens supply. A single
  // gap fails the condition.
  for (const std::string& ch : build_byte_to_unicode_str(build_byte_to_unicode_cp())) {
    if (data.vocab.count(ch) == 0 || data.added_only_tokens.count(ch) != 0) return false;
  }
  return true;
}

}  // namespace

bool judge_model_fields(const ModelOptions& m, TokenizerData& data) {
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  const bool typed = has_key(m, "type");
  // Another type is refused whole (judge_model), whatever its fields.
  if (typed && m.type.empty()) return fail("model \"type\" is empty");
  if (typed && !is_model_type(m.type)) return true;
  if (!m.vocab_object && !m.vocab_list) return fail("model without \"vocab\"");
  // An untyped model takes its kind from its fields here, writing data.model_kind. A typed one
  // keeps the kind read_model set from its type.
  if (!typed && !infer_model_kind(m, data.model_kind)) return fail("model without \"type\"");
  // Only a typed model can reach this with a list, since an untyped list vocabulary is inferred as
  // Unigram. So m.type in the message is never empty.
  if (m.vocab_list && data.model_kind != ModelKind::Unigram) {
    return fail("model vocab of a " + m.type + " model is a list, not an object");
  }
  switch (data.model_kind) {
    case ModelKind::BPE:
      // mixed_merge was only recorded while reading; it fails the file for a BPE model alone.
      if (!m.mixed_merge.empty()) return fail(m.mixed_merge);
      for (const auto& [name, value] : {std::pair<const char*, const JsonValue*>{"ignore_merges", &m.ignore_merges},
                                        {"fuse_unk", &m.fuse_unk}, {"byte_fallback", &m.byte_fallback}}) {
        // For BPE these three options must be null or a boolean; a number or a string fails.
        if (!value->is_null() && value->kind != JsonValue::Kind::Bool) {
          return fail(std::string("model ") + name + " is not true, false or null");
        }
      }
      return true;
    case ModelKind::Unigram:
      // For Unigram, only a byte_fallback that is written is checked. Unlike for BPE, a null value
      // fails.
      if (has_key(m, "byte_fallback") && m.byte_fallback.kind != JsonValue::Kind::Bool) {
        return fail("model byte_fallback is not true or false");
      }
      return true;
    case ModelKind::WordPiece:
      break;
  }
  // A null prefix fails only when no string prefix was also written under a repeated key.
  if (m.null_prefix && !m.has_prefix) {
    return fail("model continuing_subword_prefix of a WordPiece model is not a string");
  }
  for (const char* key : {"continuing_subword_prefix", "max_input_chars_per_word"}) {
    if (!has_key(m, key)) return fail(std::string("WordPiece model without \"") + key + "\"");
  }
  // read_u64 stores the limit straight into data. "100" is kept, while "100.5" and "-1" fail.
  if (!read_u64(m.max_input_chars_per_word, data.max_input_chars_per_word)) {
    return fail("model max_input_chars_per_word is not a whole number from 0 to 18446744073709551615");
  }
  return true;
}

bool judge_model(const ModelOptions& m, TokenizerData& data) {
  if (has_key(m, "type") && !is_model_type(m.type)) return refuse(data, "unsupported model type: " + m.type);
  if (!m.dropout.is_null()) {
    double dropout = 1.0;
    const auto end = m.dropout.text.data() + m.dropout.text.size();
    // Only a number equal to zero passes: "0" and "0.0" do, "0.1" is refused. A string or boolean
    // is refused with its value described.
    if (m.dropout.kind != JsonValue::Kind::Number ||
        std::from_chars(m.dropout.text.data(), end, dropout).ec != std::errc() || dropout != 0.0) {
      return refuse(data, "unsupported model option: dropout " + describe_json(m.dropout));
    }
  }
  if (is_true(m.byte_fallback)) return refuse(data, "unsupported model option: byte_fallback true");
  if (data.model_kind == ModelKind::BPE) {
    if (is_true(m.fuse_unk)) return refuse(data, "unsupported model option: fuse_unk true");
    if (is_nonempty_string(m.end_of_word_suffix)) {
      return refuse(data, "unsupported model option: end_of_word_suffix " + describe_json(m.end_of_word_suffix));
    }
    // For BPE, an empty prefix and an empty or null suffix are accepted; only a nonempty value is
    // refused.
    if (m.has_prefix && !m.prefix.empty()) {
      return refuse(data, "unsupported model option: continuing_subword_prefix \"" + m.prefix +
                              "\" for BPE");
    }
    // ignore_merges is recorded only for BPE, and anything but true gives false.
    data.ignore_merges = is_true(m.ignore_merges);
  }
  return true;
}

bool in_own_form(const ModelOptions& m, const DecoderPlan& decoder, ModelKind kind) {
  using Keys = std::vector<std::string>;
  const auto only = [&](DecoderStepKind step) {
    // only demands a present decoder with exactly one step, of the given kind.
    return decoder.present && decoder.steps.size() == 1 && decoder.steps[0].kind == step;
  };
  switch (kind) {
    case ModelKind::BPE:
      // The key vector is compared whole, so an extra key, a missing one or a different order each
      // leave the model outside its own form.
      return m.keys == Keys{"type", "dropout", "unk_token", "continuing_subword_prefix",
                            "end_of_word_suffix", "fuse_unk", "vocab", "merges"} &&
             m.has_prefix && m.prefix.empty() && m.end_of_word_suffix.is_string() &&
             m.end_of_word_suffix.text.empty() && (!decoder.present || only(DecoderStepKind::ByteLevel));
    case ModelKind::WordPiece:
      return m.keys == Keys{"type", "unk_token", "continuing_subword_prefix", "max_input_chars_per_word", "vocab"} &&
             only(DecoderStepKind::WordPiece);
    case ModelKind::Unigram:
      return m.keys == Keys{"type", "unk_id", "byte_fallback", "vocab"} && !decoder.present;
  }
  // Reached only for a kind the switch does not name.
  return false;
}

bool judge_added_tokens(const std::unordered_map<std::string, AddedTokenFlags>& flags,
                        TokenizerData& data) {
  std::vector<std::pair<std::string, uint32_t>> matched;
  for (const auto& [content, id] : data.added_tokens) {
    // at throws std::out_of_range if a content has no entry in flags.
    const AddedTokenFlags& f = flags.at(content);
    if (f.special || content.empty()) continue;
    // Only the first set option is named, in the order lstrip, rstrip, single_word. Any one of
    // them refuses the whole file.
    const char* option = f.lstrip ? "lstrip" : f.rstrip ? "rstrip" : f.single_word ? "single_word" : nullptr;
    if (option != nullptr) {
      return refuse(data, "unsupported added token: \"" + content + "\" with " + option);
    }
    data.matched_added_tokens.push_back({content, id, f.normalized});
  }
  // In file order is not needed; a fixed order keeps loads reproducible.
  std::sort(data.matched_added_tokens.begin(), data.matched_added_tokens.end(),
            [](const auto& a, const auto& b) { return a.content < b.content; });
  return true;
}

bool judge_model_tables(const ModelOptions& m, TokenizerData& data) {
  const auto in_model = [&](const std::string& token) {
    return data.vocab.count(token) != 0 && data.added_only_tokens.count(token) == 0;
  };
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  // The library reads no BPE model without its merges.
  if (m.type == "BPE" && !m.has_merges) return fail("BPE model without \"merges\"");
  const std::string not_in_vocabulary = "model unk_token \"" + data.unk_token + "\" is not in the vocabulary";
  switch (data.model_kind) {
    case ModelKind::BPE:
      // A BPE model passes with no unknown token, or with one that is a model token rather than
      // only an added one. It also passes when byte-level pre-tokenizing with every byte's
      // character in the model leaves nothing it cannot encode.
      if (data.unk_token.empty() || in_model(data.unk_token) || meets_no_unknown(data)) return true;
      return fail(not_in_vocabulary);
    case ModelKind::WordPiece:
      // An empty unknown token is accepted for WordPiece only when the file is in this system's
      // own form.
      if (data.unk_token.empty()) return data.own_form || fail("WordPiece model without unk_token");
      return in_model(data.unk_token) || fail(not_in_vocabulary);
    case ModelKind::Unigram: {
      // has_unk_id is set only for a plain number id. A written, non-null unk_id that is not one
      // fails. A missing or null one is accepted only under the byte-level condition.
      if (!data.has_unk_id) {
        if (!m.unk_id.is_null()) return fail("model unk_id is not a whole number from 0 to 4294967295");
        return meets_no_unknown(data) || fail("Unigram model without unk_id");
      }
      // Pieces are counted from the list vocabulary or, for an object vocabulary, from the model
      // tokens. Example: a list of 3 pieces accepts unk_id 0 to 2, and unk_id 3 fails naming 3
      // pieces.
      size_t pieces = data.unigram_vocab.size();
      bool names_piece = data.unk_id < pieces;
      if (data.unigram_vocab.empty()) {
        // With an object vocabulary the ids need not be dense, so unk_id is matched against each
        // model token's id rather than compared with the count.
        for (const auto& [token, id] : data.vocab) {
          if (data.added_only_tokens.count(token) != 0) continue;
          ++pieces;
          names_piece = names_piece || id == data.unk_id;
        }
      }
      return names_piece || fail("model unk_id " + std::to_string(data.unk_id) +
                                 " is beyond the vocabulary of " + std::to_string(pieces) + " pieces");
    }
  }
  return true;
}

}  // namespace vornix::tokenize::detail
