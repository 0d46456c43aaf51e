#pragma once
// A small byte scanner that pulls one string field out of JSON records
// without building a document tree. UTF-8 is expected but never validated.
// Positions are byte indices into the text; no read ever goes past its end,
// and a position never moves beyond it. Nothing here writes an error text:
// callers name the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "input/text_records.h"

// Advances `pos` over space, tab, LF, VT, FF and CR.
void skip_json_whitespace(std::string_view text, size_t& pos);

// Decodes the string literal that starts exactly at `pos` into `out` and
// leaves `pos` just after its closing quote. Unknown escapes stand for the
// escaped byte; \u escapes become UTF-8 (a valid surrogate pair as one code
// point, a lone surrogate as its three-byte form). Fails when `pos` is not
// at a quote (then `out` is untouched), or on a missing closing quote, a
// backslash at the end or a \u without four hex digits (then `out` holds a
// partial value).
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

// Parses one object starting at `pos` (after whitespace) and calls `on_text`
// with every non-empty string value of a member named `key`, in order, so a
// repeated key gives several records. True when the object is well formed up
// to its closing brace (a trailing comma is accepted), `pos` then just after
// it. Calls already made stand when the object later proves malformed.
bool emit_object_text_field(std::string_view document, size_t& pos, std::string_view key,
                            const TextCallback& on_text);

// Reads a whole JSON document: whitespace only (no record), or one or more
// top-level objects or arrays separated by whitespace. An object goes to
// emit_object_text_field; an array's object elements do too and its other
// elements are skipped ([] and a trailing comma are accepted). Fails on any
// other top-level byte (trailing bytes after a value included), a malformed
// object or a missing ',' or ']'; records already delivered stay delivered.
bool emit_json_document_text_fields(std::string_view document, std::string_view key,
                                    const TextCallback& on_text);
