#pragma once
// Why a tokenizer file's text is not the JSON object its reader takes: the
// first place the reader's grammar (with its leniency: a comma before a
// closing bracket or brace, the lenient number rule) breaks, said as what
// was expected there and at which byte. The reader itself only fails; this
// is asked afterwards, so a file that loads is scanned once.

#include <cstddef>
#include <string>
#include <string_view>

namespace vornix::tokenize::detail {

// The first fault of `text` read as one JSON object, "" when there is none
// up to its closing brace (bytes after it are not looked at). Faults read
// "expected ',' or '}' at byte 1234, found the end of the file" (what
// stands there is named: a byte, a byte-order mark, a comment), "unterminated
// string at byte N", "unescaped control character U+0001 in a string at
// byte N", "invalid \u escape at byte N", or "nesting deeper than
// `max_depth` levels at byte N" for an array or object opened more than
// `max_depth` levels inside the top-level object. Bytes count from 0. The
// scan keeps one byte per open level and never recurses, however deep the
// text nests.
std::string json_object_fault(std::string_view text, size_t max_depth);

// How many arrays and objects are open just before `offset` of a text that
// is well formed up to there.
size_t json_nesting_at(std::string_view text, size_t offset);

}  // namespace vornix::tokenize::detail
