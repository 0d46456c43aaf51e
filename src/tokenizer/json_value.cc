/*
 * Builds and prints the JsonValue tree for a file's behaviour sections. read_value walks the text
 * once, recursing into arrays and objects with a depth count that kMaxValueDepth stops, and uses
 * json_scan's readers for each piece; keys and items fill side by side, so index i of one names
 * index i of the other.
 */
#include "tokenizer/json_value.h"

#include "tokenizer/json_scan.h"

namespace vornix::tokenize {
namespace {

// Compact, with no spaces: strings and keys go between quotes as their decoded text, numbers as
// written.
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
  // Example with max_chars 80: if byte 80 continues a two-byte character begun at byte 79, the cut
  // steps back to 79, dropping that whole character before "..." is added.
  if (out.size() > max_chars) {
    // Cut at a character boundary.
    size_t cut = max_chars;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

namespace detail {
namespace {

bool read_value(std::string_view text, size_t& pos, JsonValue& out, int depth) {
  // Reset first, so a reused value keeps nothing from before.
  out = JsonValue();
  skip_space(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') {
    out.kind = JsonValue::Kind::String;
    return json_read_string(text, pos, out.text);
  }
  if (c == '[') {
    // The top-level value is depth 0, so containers at depths 0 to 63 are read and one at 64
    // fails.
    if (depth >= kMaxValueDepth) return false;
    out.kind = JsonValue::Kind::Array;
    return read_array(text, pos, [&] {
      out.items.emplace_back();
      return read_value(text, pos, out.items.back(), depth + 1);
    });
  }
  if (c == '{') {
    if (depth >= kMaxValueDepth) return false;
    out.kind = JsonValue::Kind::Object;
    return read_object(text, pos, [&](const std::string& key) {
      // The key goes in before its value is read, so keys and items stay the same length even when
      // the value fails.
      out.keys.push_back(key);
      out.items.emplace_back();
      return read_value(text, pos, out.items.back(), depth + 1);
    });
  }
  // A null needs no change to the reset value; a partial literal such as "nul" falls through to
  // scan_number, which finds no digit and fails.
  if (json_match_literal(text, pos, "null")) return true;
  if (json_match_literal(text, pos, "true")) {
    out.kind = JsonValue::Kind::Bool;
    out.boolean = true;
    return true;
  }
  if (json_match_literal(text, pos, "false")) {
    out.kind = JsonValue::Kind::Bool;
    return true;
  }
  const size_t start = pos;
  if (!scan_number(text, pos)) return false;
  out.kind = JsonValue::Kind::Number;
  // Kept as the written text; no conversion happens here.
  out.text.assign(text.substr(start, pos - start));
  return true;
}

}  // namespace

bool json_read_value(std::string_view text, size_t& pos, JsonValue& out) {
  return read_value(text, pos, out, 0);
}

}  // namespace detail
}  // namespace vornix::tokenize
