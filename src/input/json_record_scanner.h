#pragma once
// A small byte scanner that pulls one string field out of a JSON line
// without building a document tree (JSON documents are streamed by
// json_document_reader.h, which shares its string steps). UTF-8 is expected but never validated.
// Positions are byte indices into the text; no read ever goes past its end,
// and a position never moves beyond it. Nothing here writes an error text:
// callers name the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "input/text_records.h"

// Space, tab, LF, VT, FF and CR.
bool is_json_whitespace(unsigned char c);

// Advances `pos` over JSON white space.
void skip_json_whitespace(std::string_view text, size_t& pos);

// Decodes the escape whose backslash is at[0], from the `available` bytes
// at `at` (what is left of the text; twelve are enough). Appends its bytes
// to `out` when given and returns how many input bytes it took, or 0 when it
// is malformed (a backslash at the end, \u without four hex digits). Unknown
// escapes stand for the escaped byte; \u escapes become UTF-8, a valid
// surrogate pair as one code point and a lone surrogate as U+FFFD.
size_t decode_json_escape(const char* at, size_t available, std::string* out);

// Decodes the string literal that starts exactly at `pos` into `out` and
// leaves `pos` just after its closing quote, escapes decoded as
// decode_json_escape does. Fails when `pos` is not at a quote (then `out` is
// untouched), or on a missing closing quote or a malformed escape (then
// `out` holds a partial value).
bool parse_json_string(std::string_view text, size_t& pos, std::string& out);

// Skips whitespace and one value: a string, a bracketed structure (brackets
// counted, not matched by kind; strings inside read as strings) or a scalar
// run up to ',', ']', '}', whitespace or the end (unvalidated, maybe empty).
// Fails at the end of the text or on a broken string or unclosed structure.
bool skip_json_value(std::string_view text, size_t& pos);

// Finds the first key of `line` equal to `key` (values of other keys are
// skipped whole, so nested keys are never taken; stray bytes between members
// are stepped over). True when that key has a string value, then in `value`
// (possibly empty); false when the key is missing, its value is not a string,
// or the line is malformed before the value ends.
bool extract_json_field(std::string_view line, std::string_view key, std::string& value);

// As extract_json_field, but the value takes the place of the line: it is
// decoded over the line's own bytes, so a long line needs no second buffer
// of its size. True with `line` holding the value alone; on false `line`
// holds nothing useful.
bool take_json_field(std::string& line, std::string_view key);
