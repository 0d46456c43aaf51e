#pragma once
// How the "tokenizer.json" reader says what it refuses: each helper sets
// `data.error` (and, for what the encoder cannot reproduce,
// `data.unsupported`) and returns false, so that a reader can return it.

#include <cstddef>
#include <string>
#include <string_view>

#include "tokenizer/tokenizer_json.h"

namespace vornix::tokenize::detail {

// A file refused for what the encoder cannot reproduce: `what` names the
// part and its value ("unsupported normalizer: NFKC").
bool refuse(TokenizerData& data, std::string what);

// The message of a member of the wrong kind, set where a value stands (at
// `pos`), so that a file cut short fails as such.
bool refuse_member(std::string_view text, size_t pos, const char* what, TokenizerData& data);

// The message of an id that is no plain 32-bit number, naming its token
// in `what`; set, like refuse_member's, only where a value stands.
bool refuse_id(std::string_view text, size_t pos, const std::string& what, TokenizerData& data);

// The library reads only UTF-8 text; an entry that is none (raw bytes, or
// a lone surrogate escape, which json_read_string keeps as its three-byte
// form) is refused, named by `what` and shown with its bad bytes as \xHH,
// rather than loaded as a token no text can give. True for UTF-8.
bool check_utf8(const std::string& text, const char* what, TokenizerData& data);

// `text` with each byte that is no part of a UTF-8 character (a lone
// surrogate's three-byte form included) as \xHH, so that a message can
// show it.
std::string show_invalid_bytes(std::string_view text);

// The first byte of `text` that is no part of a UTF-8 character, or its size.
size_t first_invalid_utf8(std::string_view text);

// Says why the reader stopped at `pos`, unless it said so itself. A text
// that is well formed holds there a value of a kind the reader does not
// take, or a section read whole nesting deeper than it is read.
bool explain_refusal(std::string_view text, size_t pos, TokenizerData& data);

}  // namespace vornix::tokenize::detail
