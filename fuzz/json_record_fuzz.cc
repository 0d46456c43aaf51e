// Feeds arbitrary bytes to every JSON scanner operation and to the document
// reader: none may read out of bounds or leave a position past the end;
// decoding a field over its line must give what extracting it gives;
// escaping then decoding any byte string must give it back unchanged; the
// document reader must find the same records however the bytes are cut into
// blocks; and text without raw bytes above 0x7F must decode to valid UTF-8
// (escapes never make invalid UTF-8 of their own).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_document_reader.h"
#include "input/json_record_scanner.h"
#include "tokenizer/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

struct DocumentRead {
  JsonDocumentResult result;
  std::vector<std::string> records;
};

DocumentRead read_document(std::string_view text, size_t block) {
  DocumentRead got{JsonDocumentResult::ok, {}};
  size_t pos = 0;
  got.result = read_json_document_records(
      [&](char* dst, size_t capacity) -> ptrdiff_t {
        const size_t n = std::min({capacity, block, text.size() - pos});
        std::memcpy(dst, text.data() + pos, n);
        pos += n;
        return static_cast<ptrdiff_t>(n);
      },
      "text", [&](const std::string& value) { got.records.push_back(value); });
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });

  std::string out;
  size_t pos = 0;
  if (parse_json_string(text, pos, out) && ascii) check(valid_utf8(out));
  check(pos <= text.size());
  pos = 0;
  skip_json_value(text, pos);
  check(pos <= text.size());
  const bool extracted = extract_json_field(text, "text", out);
  if (extracted && ascii) check(valid_utf8(out));
  // Decoding over the line gives what extract_json_field gives.
  std::string taken(text);
  check(take_json_field(taken, "text") == extracted);
  if (extracted) check(taken == out);
  extract_json_field(text, "", out);

  const DocumentRead whole = read_document(text, SIZE_MAX);
  for (const std::string& record : whole.records) {
    check(!record.empty());
    if (ascii) check(valid_utf8(record));
  }
  for (const size_t block : {size_t{1}, size_t{5}}) {
    const DocumentRead cut = read_document(text, block);
    check(cut.result == whole.result);
    check(cut.records == whole.records);
  }

  const std::string literal = "\"" + json_escape(text) + "\"";
  pos = 0;
  check(parse_json_string(literal, pos, out));
  check(pos == literal.size());
  check(out == text);

  const std::string line = "{\"a\": [\"" + json_escape(text) + "\"], \"text\": " + literal + "}";
  check(extract_json_field(line, "text", out) && out == text);
  std::string taken_line = line;
  check(take_json_field(taken_line, "text") && taken_line == text);
  const DocumentRead document = read_document("[\n" + line + "\n]", 7);
  check(document.result == JsonDocumentResult::ok);
  check(text.empty() ? document.records.empty()
                     : document.records == std::vector<std::string>{std::string(text)});
  return 0;
}
