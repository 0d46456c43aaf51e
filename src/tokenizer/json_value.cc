#include "tokenizer/json_value.h"

namespace vornix::tokenize {
namespace {

void describe_into(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += value.boolean ? "true" : "false"; break;
    case JsonValue::Kind::Number: out += value.text; break;
    case JsonValue::Kind::String: out += '"' + value.text + '"'; break;
    case JsonValue::Kind::Array:
      out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i != 0) out += ',';
        describe_into(value.items[i], out);
      }
      out += ']';
      break;
    case JsonValue::Kind::Object:
      out += '{';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i != 0) out += ',';
        out += '"' + value.keys[i] + "\":";
        describe_into(value.items[i], out);
      }
      out += '}';
      break;
  }
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonValue* found = nullptr;
  if (kind != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) found = &items[i];
  }
  return found;
}

std::string describe_json(const JsonValue& value, size_t max_chars) {
  std::string out;
  describe_into(value, out);
  if (out.size() > max_chars) {
    // Cut at a character boundary.
    size_t cut = max_chars;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

}  // namespace vornix::tokenize
