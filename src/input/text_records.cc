#include "input/text_records.h"

#include <fcntl.h>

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
// file.
std::string read_failure_message(InputFormat format, ContentCompression compression,
                                 ContentFailure failure, const std::string& path) {
  switch (failure) {
    case ContentFailure::out_of_memory:
      return "out of memory while reading input file: " + path;
    case ContentFailure::xz_memory_limit:
      return "xz data needs more memory to decode than the limit of " +
             std::to_string(kXzMemoryLimit >> 20) + " MiB: " + path;
    case ContentFailure::cut:
      return std::string(read_kind(format, compression)) + path + " (unexpected end of file)";
    default:
      return std::string(read_kind(format, compression)) + path;
  }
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
                                   const TextCallback& on_text, uint64_t& count) {
  count = 0;
  std::string value;
  const LineCallback on_line = [&](std::string_view line) {
    if (line.empty()) return;
    if (extract_json_field(line, text_field, value) && !value.empty()) {
      on_text(value);
      ++count;
    }
  };
  const OwnedLineCallback on_long_line = [&](std::string& line) {
    if (take_json_field(line, text_field) && !line.empty()) {
      on_text(line);
      ++count;
    }
  };
  return line_reader(on_line, on_long_line);
}

bool for_each_text_record(const std::string& path, const std::string& text_field,
                          const TextCallback& on_text, std::string& err) {
  return for_each_text_record_at(AT_FDCWD, path, path, text_field, on_text, err);
}

bool for_each_input_record(const std::string& path, const DownloadFolder* download_folder,
                           const std::string& text_field, const TextCallback& on_text,
                           std::string& err) {
  if (download_folder == nullptr) return for_each_text_record(path, text_field, on_text, err);
  const std::string name = std::filesystem::path(path).filename().string();
  return for_each_text_record_at(download_folder->fd, name, path, text_field, on_text, err);
}

bool for_each_text_record_at(int dir_fd, const std::string& name, const std::string& path,
                             const std::string& text_field, const TextCallback& on_text,
                             std::string& err) {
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
        on_text);
    if (result == JsonDocumentResult::malformed) {
      err = "failed to parse json document: " + path;
      return false;
    }
    read_ok = result == JsonDocumentResult::ok;
  } else if (read_ok) {
    uint64_t count = 0;
    const LineReader lines = [&](const LineCallback& on_line,
                                 const OwnedLineCallback& on_long_line) {
      return read_content_lines(reader, on_line, on_long_line);
    };
    read_ok = for_each_text_record_in_lines(lines, text_field, on_text, count);
  }
  if (!read_ok) {
    err = read_failure_message(format, compression, reader.failure(), path);
    return false;
  }
  return true;
}
