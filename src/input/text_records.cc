#include "input/text_records.h"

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

const char* lines_failure_message(InputFormat format, ContentCompression compression) {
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

bool read_lines(ContentCompression compression, const std::string& path,
                const LineCallback& on_line) {
  switch (compression) {
    case ContentCompression::gzip:
      return read_gz_lines(path, on_line);
    case ContentCompression::xz:
      return read_xz_lines(path, on_line);
    case ContentCompression::none:
      break;
  }
  return read_text_lines(path, on_line);
}

bool read_whole(ContentCompression compression, const std::string& path, std::string& out) {
  switch (compression) {
    case ContentCompression::gzip:
      return decompress_gz_file(path, out);
    case ContentCompression::xz:
      return decompress_xz_file(path, out);
    case ContentCompression::none:
      break;
  }
  return read_plain_file(path, out);
}

// A line that is one complete JSON array (a minified document) gives the
// values of all its objects. It is checked whole before anything is
// delivered, so a line that fails falls back to the single-value rule
// without a record being delivered twice.
bool emit_array_line(std::string_view line, std::string_view text_field,
                     const TextCallback& on_text) {
  size_t pos = 0;
  skip_json_whitespace(line, pos);
  if (pos >= line.size() || line[pos] != '[') return false;
  if (!emit_json_document_text_fields(line, text_field, [](const std::string&) {})) return false;
  return emit_json_document_text_fields(line, text_field, on_text);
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
                                   bool whole_array_lines) {
  count = 0;
  std::string value;
  const TextCallback counted = [&](const std::string& text) {
    on_text(text);
    ++count;
  };
  return line_reader([&](std::string_view line) {
    if (line.empty()) return;
    if (whole_array_lines && emit_array_line(line, text_field, counted)) return;
    if (extract_json_field(line, text_field, value) && !value.empty()) {
      on_text(value);
      ++count;
    }
  });
}

bool for_each_text_record(const std::string& path, const std::string& text_field,
                          const TextCallback& on_text, std::string& err) {
  const InputFormat format = detect_input_format(path);
  if (format == InputFormat::parquet) {
    return read_parquet_text_column(path, text_field, on_text, err);
  }
  // The content decides the compression when it carries a magic: a
  // downloaded "x.jsonl.gz" cached under a bare ".gz" name, or any misnamed
  // file, still yields its records.
  ContentCompression compression = sniff_compression(path);
  if (compression == ContentCompression::none) compression = compression_by_name(format);
  const bool document = is_document_format(format);

  uint64_t count = 0;
  const LineReader reader = [&](const LineCallback& on_line) {
    return read_lines(compression, path, on_line);
  };
  if (!for_each_text_record_in_lines(reader, text_field, on_text, count, document)) {
    err = lines_failure_message(format, compression) + path;
    return false;
  }
  if (!document || count > 0) return true;

  // No line held a record: the file may be a pretty-printed document whose
  // keys and values sit on different lines.
  std::string whole;
  if (!read_whole(compression, path, whole)) {
    err = "failed to read full json document: " + path;
    return false;
  }
  if (!emit_json_document_text_fields(whole, text_field, on_text)) {
    err = "failed to parse json document: " + path;
    return false;
  }
  return true;
}
