#include "input/text_records.h"

#include <fcntl.h>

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
      return "xz data needs more memory to decode than the limit of " +
             std::to_string(kXzMemoryLimit >> 20) + " MiB: " + path;
    case ContentFailure::cut:
      return std::string(read_kind(format, compression)) + path + " (unexpected end of file)";
    case ContentFailure::open:
      // Gone since the inputs were resolved (or never there): its name says
      // nothing of why it cannot be read.
      if (reader.open_error() == ENOENT) return "input does not exist: " + path;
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

}  // namespace

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

InputFormat detect_input_format(std::string_view path) {
  for (const FormatSuffix& entry : kFormatSuffixes) {
    if (ends_with(path, entry.suffix)) return entry.format;
  }
  return InputFormat::other;
}

bool for_each_text_record_in_lines(const LineReader& line_reader, std::string_view text_field,
                                   const TextCallback& on_text, uint64_t& count,
                                   uint64_t& without_field) {
  count = 0;
  without_field = 0;
  std::string value;
  const LineCallback on_line = [&](std::string_view line) {
    if (is_blank(line)) return;
    if (!extract_json_field(line, text_field, value)) {
      ++without_field;
    } else if (!value.empty()) {
      on_text(value);
      ++count;
    }
  };
  const OwnedLineCallback on_long_line = [&](std::string& line) {
    if (is_blank(line)) return;
    if (!take_json_field(line, text_field)) {
      ++without_field;
    } else if (!line.empty()) {
      on_text(line);
      ++count;
    }
  };
  return line_reader(on_line, on_long_line);
}

std::string no_text_records_message(std::string_view text_field, uint64_t records_without_field,
                                    std::string_view first_without) {
  const std::string field = "text field \"" + std::string(text_field) + "\"";
  if (records_without_field == 0) return "no text records found from inputs (" + field + ")";
  return "no text records found from inputs: no record has the " + field + " (" +
         std::to_string(records_without_field) + " records without it, the first in " +
         std::string(first_without) + ")";
}

bool for_each_text_record(const std::string& path, const std::string& text_field,
                          const TextCallback& on_text, std::string& err,
                          uint64_t* records_without_field) {
  return for_each_text_record_at(AT_FDCWD, path, path, text_field, on_text, err, records_without_field);
}

bool for_each_input_record(const std::string& path, const DownloadFolder* download_folder,
                           const std::string& text_field, const TextCallback& on_text,
                           std::string& err, uint64_t* records_without_field) {
  if (download_folder == nullptr) {
    return for_each_text_record(path, text_field, on_text, err, records_without_field);
  }
  const std::string name = std::filesystem::path(path).filename().string();
  return for_each_text_record_at(download_folder->fd, name, path, text_field, on_text, err,
                                 records_without_field);
}

bool for_each_text_record_at(int dir_fd, const std::string& name, const std::string& path,
                             const std::string& text_field, const TextCallback& on_text,
                             std::string& err, uint64_t* records_without_field) {
  const InputFormat format = detect_input_format(path);
  if (format == InputFormat::parquet) {
    return read_parquet_text_column_at(dir_fd, name, path, text_field, on_text, err);
  }
  // The content decides the compression when it carries a magic: a
  // downloaded "x.jsonl.gz" cached under a bare ".gz" name, or any misnamed
  // file, still yields its records.
  ContentCompression compression = sniff_compression_at(dir_fd, name);
  if (compression == ContentCompression::none) compression = compression_by_name(format);

  ContentReader reader;
  bool read_ok = reader.open_at(dir_fd, name, compression);
  if (read_ok && is_document_format(format)) {
    const JsonDocumentResult result = read_json_document_records(
        [&](char* dst, size_t capacity) { return reader.read(dst, capacity); }, text_field,
        on_text, records_without_field);
    if (result == JsonDocumentResult::malformed) {
      err = "failed to parse json document: " + path;
      return false;
    }
    read_ok = result == JsonDocumentResult::ok;
  } else if (read_ok) {
    uint64_t count = 0;
    uint64_t without_field = 0;
    const LineReader lines = [&](const LineCallback& on_line,
                                 const OwnedLineCallback& on_long_line) {
      return read_content_lines(reader, on_line, on_long_line);
    };
    read_ok = for_each_text_record_in_lines(lines, text_field, on_text, count, without_field);
    if (records_without_field != nullptr) *records_without_field += without_field;
  }
  if (!read_ok) {
    err = read_failure_message(format, compression, reader, path);
    return false;
  }
  return true;
}
