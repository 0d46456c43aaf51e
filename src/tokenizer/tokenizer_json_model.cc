/*
 * Parses the model section of a tokenizer.json in one pass over the text. It fills the shared
 * TokenizerData with the vocabulary, merges, unknown token, prefix and unk_id. It fills
 * ModelOptions with every key, and each option as a raw value to be judged later. read_model
 * dispatches on each key: the vocabulary is an object of ids or a list of [piece, score] pairs
 * whose position gives the id, and merges are strings or pairs. check_merge_tokens and
 * map_model_ids then check the finished tables: each merge must name vocabulary tokens, and no id
 * may belong to two tokens.
 */
#include "tokenizer/tokenizer_json_model.h"

#include <algorithm>
#include <cstdint>

#include "tokenizer/json_scan.h"
#include "tokenizer/tokenizer_json_refusal.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize::detail {
namespace {

// One [piece, score] element of an array vocabulary, at `position`
// in the array. A score that is no finite number fails the parse: dropping
// the pair would shift the id of every later piece.
bool read_unigram_pair(std::string_view text, size_t& pos, size_t position, TokenizerData& data) {
  // not_a_pair skips the whole element from its start, so this message is set only when the
  // element is well-formed JSON. A malformed element fails with the scanner's own error.
  const auto not_a_pair = [&] {
    if (json_skip_value(text, pos)) {
      data.error = "model vocab entry at position " + std::to_string(position) + " is not a [piece, score] pair";
    }
    return false;
  };
  if (!at(text, pos, '[')) return not_a_pair();
  size_t p = pos + 1;
  skip_space(text, p);
  std::string piece;
  if (!at(text, p, '"')) return not_a_pair();
  // A string that starts but does not scan fails outright, without setting this function's
  // message.
  if (!json_read_string(text, p, piece)) return false;
  skip_space(text, p);
  if (!at(text, p, ',')) return not_a_pair();
  ++p;
  skip_space(text, p);
  double score = 0.0;
  const size_t start = p;
  // scan_number finds the extent of the number and convert_score turns it into a double. A score
  // too large for a double is reported as out of range; any other bad score is reported as
  // unreadable.
  const ScoreResult result =
      scan_number(text, p) ? convert_score(text.substr(start, p - start), score) : ScoreResult::unreadable;
  if (result != ScoreResult::ok) {
    data.error = std::string(result == ScoreResult::out_of_range ? "Unigram score out of range"
                                                                 : "unreadable Unigram score") +
                 " at vocabulary position " + std::to_string(position);
    return false;
  }
  skip_space(text, p);
  // One trailing comma before ']' is accepted, so ["a", -1.5,] reads like ["a", -1.5].
  if (at(text, p, ',')) {
    ++p;
    skip_space(text, p);
  }
  if (!at(text, p, ']')) return not_a_pair();
  // pos moves past the pair only once it has parsed, so every failure above still sees the
  // element's start.
  pos = p + 1;
  if (!check_utf8(piece, "model vocab entry", data)) return false;
  // The id is the list position, so the third pair gets id 2. A repeated piece points data.vocab
  // at its later position, while unigram_vocab keeps both entries.
  data.vocab.insert_or_assign(piece, static_cast<uint32_t>(data.unigram_vocab.size()));
  data.unigram_vocab.push_back(UnigramEntry{std::move(piece), score});
  return true;
}

bool read_vocab(std::string_view text, size_t& pos, TokenizerData& data, ModelOptions& options) {
  if (at(text, pos, '{')) {
    options.vocab_object = true;
    return read_object(text, pos, [&](const std::string& key) {
      uint32_t id = 0;
      const size_t start = pos;
      // refuse_id is given the value's start so it can describe what stood there. A repeated key
      // keeps the later id.
      if (!read_whole_id(text, pos, id)) return refuse_id(text, start, "model vocab id of \"" + key + "\"", data);
      if (!check_utf8(key, "model vocab entry", data)) return false;
      data.vocab.insert_or_assign(key, id);
      return true;
    });
  }
  if (at(text, pos, '[')) {
    options.vocab_list = true;
    size_t position = 0;
    // position counts every element, so an error names the element's index in the list.
    return read_array(text, pos, [&] { return read_unigram_pair(text, pos, position++, data); });
  }
  return refuse_member(text, pos, "model vocab is neither an object nor a list", data);
}

// One element of "merges", at `position`: a "left right" string or a
// [left, right] pair. Anything else is refused as the library refuses it,
// since a merge read otherwise would change the model.
bool read_merge(std::string_view text, size_t& pos, size_t position, TokenizerData& data,
                char& form, std::string& mixed) {
  const auto named = [&] { return "merge at position " + std::to_string(position); };
  const auto refuse = [&](const std::string& why) {
    data.error = named() + why;
    return false;
  };
  // The library reads a list of one form only.
  const char here = text[pos];
  // The first element fixes the form for its list. read_model resets form for each "merges" list.
  if (form == 0) form = here;
  // Only the first mismatch is recorded, and only between strings and pairs. It is no error here;
  // judge_model_fields fails it for BPE models.
  if (here != form && mixed.empty() && (here == '"' || here == '[')) {
    mixed = named() + (here == '"' ? " is a string, where the merges before it are pairs"
                         : " is a pair, where the merges before it are strings");
  }
  if (at(text, pos, '"')) {
    std::string merge;
    if (!json_read_string(text, pos, merge)) return false;
    if (!is_valid_utf8(merge)) return check_utf8(merge, named().c_str(), data);
    const size_t space = merge.find(' ');
    // There must be exactly one space, with text on both sides. "a b" gives (a, b), while " ab",
    // "ab " and "a b c" are refused.
    if (space == std::string::npos || space == 0 || space + 1 == merge.size() ||
        merge.find(' ', space + 1) != std::string::npos) {
      return refuse(" is not two tokens separated by one space: " + merge);
    }
    data.merges.emplace_back(merge.substr(0, space), merge.substr(space + 1));
    return true;
  }
  if (at(text, pos, '[')) {
    // The pair is scanned with a copy of pos, so if any step fails, pos still points at the
    // element's start for the fallback below.
    size_t p = pos + 1;
    std::string left;
    std::string right;
    skip_space(text, p);
    if (json_read_string(text, p, left)) {
      skip_space(text, p);
      if (at(text, p, ',')) {
        ++p;
        skip_space(text, p);
        if (json_read_string(text, p, right)) {
          skip_space(text, p);
          // A trailing comma after the second string is accepted, as in a vocabulary pair.
          if (at(text, p, ',')) {
            ++p;
            skip_space(text, p);
          }
          if (at(text, p, ']')) {
            pos = p + 1;
            if (!is_valid_utf8(left) || !is_valid_utf8(right)) {
              // The UTF-8 check runs on the two strings joined with a space, so one message covers
              // both.
              return check_utf8(left + " " + right, named().c_str(), data);
            }
            data.merges.emplace_back(std::move(left), std::move(right));
            return true;
          }
        }
      }
    }
  }
  // Not the common form: read whole, so that a malformed text fails as
  // such and a value of another shape is named.
  JsonValue other;
  if (!json_read_value(text, pos, other)) return false;
  return refuse(" is not a pair of two strings");
}

bool read_string_or_null(std::string_view text, size_t& pos, std::string& out) {
  if (json_match_literal(text, pos, "null")) return true;
  return json_read_string(text, pos, out);
}

}  // namespace

bool read_model(std::string_view text, size_t& pos, TokenizerData& data, ModelOptions& options) {
  if (!at(text, pos, '{')) return refuse_member(text, pos, "\"model\" must be an object", data);
  return read_object(text, pos, [&](const std::string& key) {
    // Every key is recorded in file order, unknown and repeated ones included; in_own_form
    // compares this list.
    options.keys.push_back(key);
    if (key == "type") {
      std::string type;
      if (!at(text, pos, '"')) return refuse_member(text, pos, "model \"type\" must be a string", data);
      if (!json_read_string(text, pos, type)) return false;
      // An unknown type leaves model_kind as it was. judge_model_fields and judge_model deal with
      // such a type.
      if (type == "BPE") data.model_kind = ModelKind::BPE;
      if (type == "WordPiece") data.model_kind = ModelKind::WordPiece;
      if (type == "Unigram") data.model_kind = ModelKind::Unigram;
      options.type = std::move(type);
      return true;
    }
    // These options are kept as raw values, and their kinds are judged once the model's type is
    // known.
    if (key == "dropout") return json_read_value(text, pos, options.dropout);
    if (key == "end_of_word_suffix") return json_read_value(text, pos, options.end_of_word_suffix);
    if (key == "fuse_unk") return json_read_value(text, pos, options.fuse_unk);
    if (key == "byte_fallback") return json_read_value(text, pos, options.byte_fallback);
    if (key == "ignore_merges") return json_read_value(text, pos, options.ignore_merges);
    if (key == "vocab") return read_vocab(text, pos, data, options);
    if (key == "merges") {
      if (!at(text, pos, '[')) return refuse_member(text, pos, "model merges is not a list", data);
      options.has_merges = true;
      // Numbering goes on from merges already read, so a repeated "merges" key appends to the list
      // and positions stay unique. form restarts for each list.
      size_t position = data.merges.size();
      char form = 0;
      return read_array(text, pos, [&] {
        return read_merge(text, pos, position++, data, form, options.mixed_merge);
      });
    }
    // The Hugging Face library writes null for a model without an unknown
    // token or prefix; null leaves the default, as an absent key does.
    if (key == "unk_token") {
      const size_t start = pos;
      // null or a string is accepted. On failure, text that began with a quote is a malformed
      // string, which fails with the scanner's error instead of this message.
      if (read_string_or_null(text, pos, data.unk_token)) return true;
      return !at(text, start, '"') &&
             refuse_member(text, start, "model \"unk_token\" must be a string or null", data);
    }
    if (key == "continuing_subword_prefix") {
      // null only marks null_prefix, leaving has_prefix and the prefix as they were.
      if (json_match_literal(text, pos, "null")) return options.null_prefix = true;
      if (!json_read_string(text, pos, data.continuing_subword_prefix)) return false;
      options.has_prefix = true;
      // The prefix is kept both in data and in options for judging. A later string under a
      // repeated key replaces an earlier one.
      options.prefix = data.continuing_subword_prefix;
      return true;
    }
    if (key == "unk_id") {
      if (!json_read_value(text, pos, options.unk_id)) return false;
      // Only a plain id names a piece; what else stands there is judged
      // once the model's type is known.
      size_t p = 0;
      uint32_t id = 0;
      // p must reach the end of the number's text, so any text left after what read_id consumes
      // leaves has_unk_id false. A later unk_id key sets it afresh.
      data.has_unk_id = options.unk_id.kind == JsonValue::Kind::Number &&
                        read_id(options.unk_id.text, p, id) && p == options.unk_id.text.size();
      if (data.has_unk_id) data.unk_id = id;
      return true;
    }
    if (key == "max_input_chars_per_word") return json_read_value(text, pos, options.max_input_chars_per_word);
    return json_skip_value(text, pos);
  });
}

bool check_merge_tokens(TokenizerData& data) {
  std::string joined;
  for (size_t i = 0; i < data.merges.size(); ++i) {
    const auto& [left, right] = data.merges[i];
    // joined is reused across merges. Example: merge (a, b) needs a, b and ab all in the
    // vocabulary.
    joined.assign(left).append(right);
    const std::string* tokens[] = {&left, &right, &joined};
    for (const std::string* token : tokens) {
      // The first missing token of the first failing merge is named, checked in the order left,
      // right, then the join.
      if (data.vocab.count(*token) == 0) {
        data.error = "merge at position " + std::to_string(i) +
                     " names a token that is not in the vocabulary: " + *token;
        return false;
      }
    }
  }
  return true;
}

bool map_model_ids(TokenizerData& data, std::unordered_map<uint32_t, const std::string*>& ids) {
  // The pointers refer to the keys of data.vocab, so ids must not be used after those entries
  // change.
  ids.reserve(data.vocab.size());
  for (const auto& [token, id] : data.vocab) {
    // try_emplace keeps the first token for an id, and a second token with that id ends the check.
    const auto [it, inserted] = ids.try_emplace(id, &token);
    if (inserted) continue;
    // Ordering the two names makes the message the same whatever order the vocabulary is walked
    // in.
    const std::string& a = std::min(*it->second, token);
    const std::string& b = std::max(*it->second, token);
    data.error = "model vocab gives id " + std::to_string(id) + " to both \"" + a + "\" and \"" + b + "\"";
    return false;
  }
  return true;
}

}  // namespace vornix::tokenize::detail
