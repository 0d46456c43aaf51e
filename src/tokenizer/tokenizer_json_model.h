#pragma once
// The "model" section of a "tokenizer.json": its vocabulary (an object of
// ids or a list of [piece, score] pairs), its merges, and the options that
// are judged once the whole file is read.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tokenizer/json_value.h"
#include "tokenizer/tokenizer_json.h"

namespace vornix::tokenize::detail {

// What the model section says beyond its tables, judged once the whole file
// is read (the model's type may come after them).
struct ModelOptions {
  std::string type;                 // as written; "" when absent
  bool has_prefix = false;          // a "continuing_subword_prefix" string
  bool null_prefix = false;         // "continuing_subword_prefix": null
  std::string prefix;
  JsonValue dropout;                // "dropout"
  JsonValue end_of_word_suffix;     // "end_of_word_suffix"
  JsonValue fuse_unk;               // "fuse_unk"
  JsonValue byte_fallback;          // "byte_fallback"
  JsonValue ignore_merges;          // "ignore_merges"
  JsonValue unk_id;                 // "unk_id"
  JsonValue max_input_chars_per_word;  // "max_input_chars_per_word"
  bool has_merges = false;          // a "merges" list
  bool vocab_object = false;        // a "vocab" object
  bool vocab_list = false;          // a "vocab" list
  // The first merge whose form (a "left right" string or a pair) differs
  // from the merges before it in its list, described; "" when none does.
  std::string mixed_merge;
  std::vector<std::string> keys;    // every key, in file order
};

// Reads the "model" object at `pos` into `data` (type, vocabulary, merges,
// unknown token, prefix) and `options` (the rest). False on a malformed
// value or a member of the wrong kind, `data.error` naming the member where
// it can.
bool read_model(std::string_view text, size_t& pos, TokenizerData& data, ModelOptions& options);

// The library builds a BPE model only when every merge names two tokens of
// its vocabulary whose join is one too; so is it refused here, before the
// added tokens join the vocabulary.
bool check_merge_tokens(TokenizerData& data);

// The model's ids and their tokens. The library reads a vocabulary object
// that gives one id to two tokens, but which of them the id then stands
// for is its hash map's choice, so such a file is refused, naming both.
bool map_model_ids(TokenizerData& data, std::unordered_map<uint32_t, const std::string*>& ids);

}  // namespace vornix::tokenize::detail
