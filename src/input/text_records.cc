/*
 * Turns one input file into text records passed to a callback. detect_input_format maps the path's
 * suffix to a format. for_each_text_record_at sends parquet to the column reader; otherwise it
 * takes the compression from the content's magic (falling back to the name), opens a ContentReader
 * and reads either one JSON document or lines. for_each_text_record_in_lines passes blank lines
 * over, reads a line that opens an array as a small document, and either hands on a line's text
 * field or counts the line in SkippedRecords. add_skipped_records and the message functions then
 * report those counts and read failures across inputs.
 */
#include "input/text_records.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "input/json_document_reader.h"
#include "input/json_record_scanner.h"
#include "input/parquet_reader.h"

namespace {

struct FormatSuffix {
  std::string_view suffix;
  InputFormat format;
};

// Tested in order; the first match wins, so compressed names come first.
constexpr FormatSuffix kFormatSuffixes[] = {
    {".jsonl.gz", InputFormat::jsonl_gz}, {".ndjson.gz", InputFormat::jsonl_gz},
    {".json.gz", InputFormat::json_gz},   {".jsonl.xz", InputFormat::jsonl_xz},
    {".ndjson.xz", InputFormat::jsonl_xz}, {".json.xz", InputFormat::json_xz},
    {".jsonl", InputFormat::jsonl},       {".ndjson", InputFormat::jsonl},
    {".json", InputFormat::json},         {".parquet", InputFormat::parquet},
};

// The compression a name promises, used only when the content shows no magic.
ContentCompression compression_by_name(InputFormat format) {
  switch (format) {
    case InputFormat::json_gz:
    case InputFormat::jsonl_gz:
      return ContentCompression::gzip;
    case InputFormat::json_xz:
    case InputFormat::jsonl_xz:
      return ContentCompression::xz;
    default:
      return ContentCompression::none;
  }
}

// Formats read as one JSON document instead of line by line.
bool is_document_format(InputFormat format) {
  return format == InputFormat::json || format == InputFormat::json_gz ||
         format == InputFormat::json_xz;
}

// What was being read, before the path.
std::string_view read_kind(InputFormat format, ContentCompression compression) {
  if (is_document_format(format)) return "failed to read json stream: ";
  switch (compression) {
    case ContentCompression::gzip:
      return "failed to read gz lines: ";
    case ContentCompression::xz:
      return "failed to read xz lines: ";
    case ContentCompression::none:
      break;
  }
  // A name with no known suffix and no compression magic is still read as lines; only a failure
  // reports it as an unsupported format.
  return format == InputFormat::other ? "unsupported input format: "
                                      : "failed to read text lines: ";
}

// The message for a failed read of `path`. A decoder short of memory is said
// as the jobs say any allocation failure, so that nobody looks for a damaged
// file; a file that could not be opened gets the system's reason (a limit
// on open files, a permission).
std::string read_failure_message(InputFormat format, ContentCompression compression,
                                 const ContentReader& reader, const std::string& path) {
  switch (reader.failure()) {
    case ContentFailure::out_of_memory:
      return "out of memory while reading input file: " + path;
    case ContentFailure::xz_memory_limit:
      // Shifting by 20 gives the limit in whole MiB.
      return "xz data needs more memory to decode than the limit of " +
             std::to_string(kXzMemoryLimit >> 20) + " MiB: " + path;
    case ContentFailure::cut:
      return std::string(read_kind(format, compression)) + path + " (unexpected end of file)";
    case ContentFailure::open:
      // Gone since the inputs were resolved (or never there): its name says
      // nothing of why it cannot be read.
      if (reader.open_error() == ENOENT) return "input does not exist: " + path;
      // Other open errors append the system's words, e.g. " (Permission denied)"; with no errno,
      // no reason is added.
      if (reader.open_error() != 0) {
        return std::string(read_kind(format, compression)) + path + " (" +
               std::strerror(reader.open_error()) + ")";
      }
      return std::string(read_kind(format, compression)) + path;
    default:
      return std::string(read_kind(format, compression)) + path;
  }
}

// A line of white space alone (a blank line of a CRLF file) is no record.
bool is_blank(std::string_view line) {
  for (const char c : line) {
    if (!is_json_whitespace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A line whose first byte after white space opens a JSON array.
bool starts_array(std::string_view line) {
  for (const char c : line) {
    if (!is_json_whitespace(static_cast<unsigned char>(c))) return c == '[';
  }
  return false;
}

}  // namespace

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Matching is case-sensitive and by suffix only: "data.JSONL", "data.jsonl.bz2" and a bare ".gz"
// name all give InputFormat::other.
InputFormat detect_input_format(std::string_view path) {
  for (const FormatSuffix& entry : kFormatSuffixes) {
    if (ends_with(path, entry.suffix)) return entry.format;
  }
  return InputFormat::other;
}

bool for_each_text_record_in_lines(const LineReader& line_reader, std::string_view text_field,
                                   const TextCallback& on_text, uint64_t& count,
                                   SkippedRecords& skipped) {
  // count is reset, so it counts only this reader's records. Each callback raises line_number
  // before any other work, so lines are numbered from 1.
  count = 0;
  uint64_t line_number = 0;
  // first_line is set only while skipped.count is 0, so it keeps the earliest skipped line; lost
  // == 0 changes nothing.
  const auto skip = [&](uint64_t lost = 1) {
    if (lost == 0) return;
    if (skipped.count == 0) skipped.first_line = line_number;
    skipped.count += lost;
  };
  // An array on one line: every object element is a record, as in a JSON
  // document; the line counts as skipped when it gave nothing else to count.
  const auto read_array_line = [&](std::string_view line) {
    // The array's own skips are gathered apart because only their number is used: they are charged
    // to this line's number.
    SkippedRecords in_line;
    const uint64_t before = count;
    const TextCallback count_text = [&](const std::string& text) {
      on_text(text);
      ++count;
    };
    // Feeds the line in pieces of at most capacity bytes; once the line is used up, each read
    // returns 0. The result is not checked.
    read_json_document_records(
        [&](char* dst, size_t capacity) {
          const size_t n = std::min(capacity, line.size());
          std::memcpy(dst, line.data(), n);
          line.remove_prefix(n);
          return static_cast<ptrdiff_t>(n);
        },
        text_field, count_text, &in_line);
    // e.g. an array with two elements lacking the field adds 2; an array that yields no record and
    // reports no skip adds 1; one that yields records and reports none adds 0.
    skip(in_line.count != 0 ? in_line.count : (count == before ? 1 : 0));
  };
  // One buffer shared by every short line for extract_json_field to fill.
  std::string value;
  const LineCallback on_line = [&](std::string_view line) {
    ++line_number;
    if (is_blank(line)) return;
    if (starts_array(line)) {
      read_array_line(line);
    } else if (!extract_json_field(line, text_field, value)) {
      skip();
    } else if (!value.empty()) {
      on_text(value);
      ++count;
    }
  };
  // Long lines arrive as an owned string, and take_json_field leaves the field's value in it,
  // which is then passed on.
  const OwnedLineCallback on_long_line = [&](std::string& line) {
    ++line_number;
    if (is_blank(line)) return;
    if (starts_array(line)) {
      read_array_line(line);
    } else if (!take_json_field(line, text_field)) {
      skip();
    } else if (!line.empty()) {
      on_text(line);
      ++count;
    }
  };
  return line_reader(on_line, on_long_line);
}

void add_skipped_records(SkippedRecords& total, const SkippedRecords& read,
                         std::string_view input) {
  // An input that skipped nothing leaves total untouched, so first_input names the first input
  // that did.
  if (read.count == 0) return;
  if (total.count == 0) {
    total.first_input = std::string(input);
    total.first_line = read.first_line;
  }
  // Saturates instead of wrapping: a total of UINT64_MAX - 2 plus 5 gives UINT64_MAX.
  total.count = read.count > UINT64_MAX - total.count ? UINT64_MAX : total.count + read.count;
}

std::string skipped_records_warning(std::string_view text_field, const SkippedRecords& total) {
  // A count of 1 reads "skipped 1 record that holds"; any other count takes the plural.
  const char* what = total.count == 1 ? " record that holds" : " records that hold";
  return "skipped " + std::to_string(total.count) + what +
         " no string value of the text field \"" + std::string(text_field) +
         "\" (lines that are not a JSON object count too), the first in " + total.first_input +
         " at line " + std::to_string(total.first_line);
}

std::string no_text_records_message(std::string_view text_field, uint64_t records_without_field,
                                    std::string_view first_without) {
  const std::string field = "text field \"" + std::string(text_field) + "\"";
  // With no counted misses, the message names only the field; otherwise it says no record had the
  // field and where the first miss was.
  if (records_without_field == 0) return "no text records found from inputs (" + field + ")";
  return "no text records found from inputs: no record has the " + field + " (" +
         std::to_string(records_without_field) + " records without it, the first in " +
         std::string(first_without) + ")";
}

bool for_each_text_record(const std::string& path, const std::string& text_field,
                          const TextCallback& on_text, std::string& err,
                          SkippedRecords* skipped) {
  // AT_FDCWD opens path relative to the working directory, and the same path serves for format
  // detection and messages.
  return for_each_text_record_at(AT_FDCWD, path, path, text_field, on_text, err, skipped);
}

bool for_each_input_record(const std::string& path, const DownloadFolder* download_folder,
                           const std::string& text_field, const TextCallback& on_text,
                           std::string& err, SkippedRecords* skipped) {
  if (download_folder == nullptr) {
    return for_each_text_record(path, text_field, on_text, err, skipped);
  }
  // With a download folder, only the last component is opened, relative to the folder's open fd
  // instead of by full path; the full path still drives format detection and messages.
  const std::string name = std::filesystem::path(path).filename().string();
  return for_each_text_record_at(download_folder->fd, name, path, text_field, on_text, err,
                                 skipped);
}

bool for_each_text_record_at(int dir_fd, const std::string& name, const std::string& path,
                             const std::string& text_field, const TextCallback& on_text,
                             std::string& err, SkippedRecords* skipped) {
  const InputFormat format = detect_input_format(path);
  // Parquet has its own reader and skips compression sniffing.
  if (format == InputFormat::parquet) {
    return read_parquet_text_column_at(dir_fd, name, path, text_field, on_text, err);
  }
  // The content decides the compression when it carries a magic: a
  // downloaded "x.jsonl.gz" cached under a bare ".gz" name, or any misnamed
  // file, still yields its records.
  ContentCompression compression = sniff_compression_at(dir_fd, name);
  if (compression == ContentCompression::none) compression = compression_by_name(format);

  ContentReader reader;
  // A failed open falls through to read_failure_message, which takes the reason from reader.
  bool read_ok = reader.open_at(dir_fd, name, compression);
  if (read_ok && is_document_format(format)) {
    const JsonDocumentResult result = read_json_document_records(
        [&](char* dst, size_t capacity) { return reader.read(dst, capacity); }, text_field,
        on_text, skipped);
    // Malformed JSON gets its own message, not the read failure message.
    if (result == JsonDocumentResult::malformed) {
      err = "failed to parse json document: " + path;
      return false;
    }
    read_ok = result == JsonDocumentResult::ok;
  } else if (read_ok) {
    uint64_t count = 0;
    SkippedRecords in_file;
    const LineReader lines = [&](const LineCallback& on_line,
                                 const OwnedLineCallback& on_long_line) {
      return read_content_lines(reader, on_line, on_long_line);
    };
    // Without a caller's SkippedRecords, skips go into in_file and are dropped; count is not used
    // further.
    read_ok = for_each_text_record_in_lines(lines, text_field, on_text, count,
                                            skipped != nullptr ? *skipped : in_file);
  }
  if (!read_ok) {
    // A read that fails partway has already passed its earlier records to on_text.
    err = read_failure_message(format, compression, reader, path);
    return false;
  }
  return true;
}
