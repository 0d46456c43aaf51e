#pragma once
// The one seam through which the jobs read corpus text: every record of one
// input file, whatever its format, handed to a callback.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "input/download_folder.h"
#include "input/line_reader.h"

// What one read passed over: JSON lines that gave no record (not JSON, not
// an object, or without a string value of the text field) and objects of a
// JSON document without one. A read adds to `count` and sets `first_line`
// (from 1) when `count` was 0; a job sums its inputs' reads with
// add_skipped_records, which names the first input that had one.
struct SkippedRecords {
  uint64_t count = 0;
  std::string first_input{};
  uint64_t first_line = 0;
};

// Adds the skips of one read of `input` (as it is to be shown) to `total`.
void add_skipped_records(SkippedRecords& total, const SkippedRecords& read,
                         std::string_view input);

// The warning of a job whose inputs held records it passed over, without
// the "warning: " that the programs put before it: "skipped N records that
// hold ("1 record that holds") no string value of the text field "text"
// (lines that are not a JSON object count too), the first in FILE at line L".
std::string skipped_records_warning(std::string_view text_field, const SkippedRecords& total);

// Receives one record's text. Every record reader of this layer (JSON
// lines, JSON documents, Parquet columns) delivers through this type.
using TextCallback = std::function<void(const std::string&)>;

enum class InputFormat : int32_t {
  other = 0,
  json = 1,
  jsonl = 2,
  json_gz = 3,
  jsonl_gz = 4,
  json_xz = 5,
  jsonl_xz = 6,
  parquet = 7,
};

// Runs a line reader over one file: takes the callbacks of lines viewed and
// of lines handed over in its own buffer (read_content_lines), returns the
// reader's success.
using LineReader = std::function<bool(const LineCallback&, const OwnedLineCallback&)>;

// True when `text` ends with `suffix` byte for byte (always for "").
bool ends_with(std::string_view text, std::string_view suffix);

// The format that the end of the file name selects, case-sensitively, first
// match winning: ".jsonl.gz"/".ndjson.gz", ".json.gz", ".jsonl.xz"/
// ".ndjson.xz", ".json.xz", ".jsonl"/".ndjson", ".json", ".parquet"; any
// other name is `other` (read as uncompressed JSON lines).
InputFormat detect_input_format(std::string_view path);

// Calls `on_text` synchronously, in file order, once for every non-empty
// string value of `text_field`. JSON-lines names (and names of no known
// format) give the first value of each line (see below). A ".json" name
// gives the records of its content as read_json_document_records finds
// them: the members of top-level objects and of the objects of top-level
// arrays, read as one document, several, or JSON lines, as the content
// shows, streamed whatever its size. Parquet files give their column's
// non-empty values. A gzip or xz file is read by its content whatever its
// name says. On failure returns false and assigns `err` a message ending
// with the path (Parquet: the column reader's messages); records delivered
// before the failure stay delivered. `err` is untouched on success. With
// `skipped`, the records that held no string value of `text_field` are
// added to it: JSON lines (non-empty, whatever they hold) and objects of a
// JSON document without it, or with a value of another kind (a record whose
// value is "" has the field). A Parquet file lacking the column fails
// instead, so its rows add nothing.
bool for_each_text_record(const std::string& path, const std::string& text_field,
                          const TextCallback& on_text, std::string& err,
                          SkippedRecords* skipped = nullptr);

// The same for the entry `name` of the folder open as `dir_fd` (AT_FDCWD:
// `name` is a path); `path` gives the format and names the file in messages.
bool for_each_text_record_at(int dir_fd, const std::string& name, const std::string& path,
                             const std::string& text_field, const TextCallback& on_text,
                             std::string& err, SkippedRecords* skipped = nullptr);

// How the jobs read an input: for_each_text_record over `path`, or, for a
// download (`download_folder` given), over the entry of that held cache
// folder that the last name of `path` names, so that the bytes read are
// those of the checked download wherever the folder has moved.
bool for_each_input_record(const std::string& path, const DownloadFolder* download_folder,
                           const std::string& text_field, const TextCallback& on_text,
                           std::string& err, SkippedRecords* skipped = nullptr);

// The failure of a job whose inputs gave no text at all. It names the
// field; when records were read that lacked it, it says so, with their
// count and the first input that held one (`first_without`, as it is to be
// shown): "no text records found from inputs: no record has the text
// field "text" (N records without it, the first in FILE)". Without
// such records: "no text records found from inputs (text field "text")".
std::string no_text_records_message(std::string_view text_field, uint64_t records_without_field,
                                    std::string_view first_without);

// Turns the lines of `line_reader` into records: a line of white space
// alone is ignored; a line that holds a JSON array gives the records of its
// object elements as a document's array does (read_json_document_records);
// any other gives the first value of `text_field` (extract_json_field) when
// it is a non-empty string. Lines that are not JSON, lack the field or hold
// a non-string value are skipped. A line handed over in the reader's buffer
// has its value decoded over it (take_json_field), so that a long record is
// held once. `count` ends as the number of records delivered; the lines
// skipped, and an array's objects without the field, are added to
// `skipped`. The result is the line reader's.
bool for_each_text_record_in_lines(const LineReader& line_reader, std::string_view text_field,
                                   const TextCallback& on_text, uint64_t& count,
                                   SkippedRecords& skipped);
