#pragma once
// Reads the records of a ".json" file as its content streams in, so a
// document of any size takes one read block and one record's value of
// memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "input/json_record_scanner.h"

// Pulls content: fills dst with up to `capacity` bytes and returns their
// count, 0 at the end of the content, or -1 when reading failed.
using ByteSource = std::function<ptrdiff_t(char* dst, size_t capacity)>;

enum class JsonDocumentResult { ok, read_failed, malformed };

// Reads the content as a sequence of JSON values with white space between
// them (one document, several, or one per line) and calls `on_text` with
// every non-empty string value of a member named `text_field` of a top-level
// object or of an object element of a top-level array, in order; nested
// members and values of other kinds give nothing. Members' values are
// stepped over as skip_json_value does; top-level scalars must be JSON
// literals or numbers. A UTF-8 byte order mark before the first value is
// passed over.
//
// Malformed content is told apart by its shape. When the first value ends
// at its line's end (only white space after it there), the content is JSON
// lines. Otherwise, once a top-level value has spanned a line break
// (outside strings), the content is a document: any malformation then ends
// the read with `malformed`; while every value has stayed on its line, the
// first malformation (a raw line feed inside a string counts as one) shows
// the content to be JSON lines. In JSON lines each line is read on its own:
// a malformed line, one whose value runs past its end included, is skipped
// from the malformation to its end, as JSON-lines files skip lines that hold
// no record. Content that is one bare scalar (string, number or literal) and
// nothing else is `malformed`. Records found before a malformation stay
// delivered. `read_failed` when the source fails. With `skipped`, the
// objects read whole that gave no string value of `text_field` (no such
// member, or one of another kind) and the malformed lines of JSON lines are
// added to it, with the line of the first (where its object starts).
JsonDocumentResult read_json_document_records(const ByteSource& source,
                                              std::string_view text_field,
                                              const TextCallback& on_text,
                                              SkippedRecords* skipped = nullptr);
