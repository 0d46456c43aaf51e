// Feeds arbitrary bytes to every JSON scanner operation: none may read out
// of bounds or leave a position past the end, and escaping then decoding any
// byte string must give it back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/json_record_scanner.h"
#include "tokenizer/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TextCallback ignore = [](const std::string& value) { check(!value.empty()); };

  std::string out;
  size_t pos = 0;
  parse_json_string(text, pos, out);
  check(pos <= text.size());
  pos = 0;
  skip_json_value(text, pos);
  check(pos <= text.size());
  pos = 0;
  emit_object_text_field(text, pos, "text", ignore);
  check(pos <= text.size());
  extract_json_field(text, "text", out);
  extract_json_field(text, "", out);
  emit_json_document_text_fields(text, "text", ignore);

  const std::string literal = "\"" + json_escape(text) + "\"";
  pos = 0;
  check(parse_json_string(literal, pos, out));
  check(pos == literal.size());
  check(out == text);

  const std::string line = "{\"a\": [\"" + json_escape(text) + "\"], \"text\": " + literal + "}";
  check(extract_json_field(line, "text", out) && out == text);
  return 0;
}
