#pragma once
// The "added_tokens" of a "tokenizer.json": each object as written, and the
// ids the library gives them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tokenizer/tokenizer_json.h"

namespace vornix::tokenize::detail {

// How an added token is matched in text; the last object for a content decides.
struct AddedTokenFlags {
  bool special = false;
  bool normalized = true;
  bool lstrip = false;
  bool rstrip = false;
  bool single_word = false;
};

// One object of "added_tokens", as written.
struct AddedTokenEntry {
  std::string content;
  uint32_t id = 0;
  AddedTokenFlags flags;
};

// Reads the added-token object at `pos` (the `position`th element of the
// list) into `entries`. False on a malformed value, and, `data.error`
// naming the token, without "content" or "id", with an id that is no
// 32-bit number, with a flag that is not true or false, or with content
// that is no UTF-8.
bool read_added_token(std::string_view text, size_t& pos, size_t position, TokenizerData& data,
                      std::vector<AddedTokenEntry>& entries);

// The ids of the added tokens as the library gives them: in file order, a
// content the model's vocabulary holds takes its id there, and any other
// the next id after the model's vocabulary (`model_size` entries), whatever
// id is written; a content listed again keeps its first id, and an empty
// one is no token. Its flags are those of the last object for it. An id so
// given that a vocabulary token has (past a gap in its ids) would mean two
// texts, and is refused naming the token. `model_ids` maps the model's ids
// to their tokens.
bool number_added_tokens(std::vector<AddedTokenEntry>& entries, uint64_t model_size,
                         const std::unordered_map<uint32_t, const std::string*>& model_ids,
                         TokenizerData& data, std::unordered_map<std::string, AddedTokenFlags>& flags);

}  // namespace vornix::tokenize::detail
