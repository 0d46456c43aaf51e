/*
 * Builds a readable message that says where and why a JSON text fails to be one top-level object,
 * and counts the brackets open at an offset. json_object_fault steps through the text with a state
 * for the token it expects next and a stack of closing bytes, one per open array or object.
 * Strings are checked with json_read_string and scalars with json_skip_value. Failures become
 * messages through expected and string_fault, which use found_at to describe the byte found. An
 * empty result means the object closed properly; bytes after its closing brace are never examined.
 */
#include "tokenizer/json_fault.h"

#include <cstdio>

#include "tokenizer/json_scan.h"

namespace vornix::tokenize::detail {
namespace {

// What stands at `pos`, for "found ...".
std::string found_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return "the end of the file";
  // Checked before the single-byte cases, so a leading byte-order mark is named as such rather
  // than reported as byte 0xEF.
  if (text.substr(pos, 3) == "\xEF\xBB\xBF") return "a byte-order mark";
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte == '/') return "'/' (JSON has no comments)";
  // Printable ASCII is quoted as itself; every other byte is shown in hex, e.g. "byte 0x09" for a
  // tab.
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + text[pos] + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", byte);
  return hex;
}

std::string expected(const std::string& what, std::string_view text, size_t pos) {
  return "expected " + what + " at byte " + std::to_string(pos) + ", found " + found_at(text, pos);
}

// The fault of a string that json_read_string refused, having started at
// `start` and stopped at `pos`: it reads to the end of the text, stops on a
// control byte, or stops on a \u without four hex digits after it.
std::string string_fault(std::string_view text, size_t start, size_t pos) {
  if (pos >= text.size()) return "unterminated string at byte " + std::to_string(start);
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x20) {
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", byte);
    return std::string("unescaped control character ") + code + " in a string at byte " + std::to_string(pos);
  }
  return "invalid \\u escape at byte " + std::to_string(pos - 2);
}

}  // namespace

std::string json_object_fault(std::string_view text, size_t max_depth) {
  size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < text.size() && is_json_space(text[pos])) ++pos;
  };
  skip_space();
  if (pos >= text.size() || text[pos] != '{') return expected("'{'", text, pos);
  // The closing byte of each open level; the top-level object is the first.
  std::string closers = "}";
  ++pos;
  enum class Want { key_or_close, colon, value, value_or_close, comma_or_close };
  Want want = Want::key_or_close;
  std::string ignored;
  for (;;) {
    skip_space();
    const char close = closers.back();
    const bool closes = pos < text.size() && text[pos] == close;
    switch (want) {
      case Want::key_or_close: {
        // Breaking out of the switch reaches the level-closing code below it.
        if (closes) break;
        const size_t start = pos;
        if (pos >= text.size() || text[pos] != '"') return expected("a string key or '}'", text, pos);
        if (!json_read_string(text, pos, ignored)) return string_fault(text, start, pos);
        want = Want::colon;
        continue;
      }
      case Want::colon:
        if (pos >= text.size() || text[pos] != ':') return expected("':'", text, pos);
        ++pos;
        want = Want::value;
        continue;
      case Want::value_or_close:
        if (closes) break;
        [[fallthrough]];
      case Want::value: {
        const size_t start = pos;
        if (pos < text.size() && (text[pos] == '[' || text[pos] == '{')) {
          // The stack already holds every open level, the top object included, so with max_depth 1
          // "{[" is accepted and a further '[' is refused.
          if (closers.size() > max_depth) {
            return "nesting deeper than " + std::to_string(max_depth) + " levels at byte " + std::to_string(pos);
          }
          closers.push_back(text[pos] == '[' ? ']' : '}');
          want = text[pos] == '[' ? Want::value_or_close : Want::key_or_close;
          ++pos;
          continue;
        }
        if (pos < text.size() && text[pos] == '"') {
          if (!json_read_string(text, pos, ignored)) return string_fault(text, start, pos);
        } else if (!json_skip_value(text, pos)) {
          // A scalar: a literal or a number, which are read whole or not at all.
          return expected(want == Want::value ? "a value" : std::string("a value or ']'"), text, start);
        }
        want = Want::comma_or_close;
        continue;
      }
      case Want::comma_or_close:
        if (closes) break;
        if (pos < text.size() && text[pos] == ',') {
          ++pos;
          // The closer of the innermost level tells whether a key or a value comes after the
          // comma.
          want = close == '}' ? Want::key_or_close : Want::value_or_close;
          continue;
        }
        return expected(std::string("',' or '") + close + "'", text, pos);
    }
    // The open level ends here.
    ++pos;
    closers.pop_back();
    // Closing the top-level object ends the check as a success.
    if (closers.empty()) return "";
    want = Want::comma_or_close;
  }
}

size_t json_nesting_at(std::string_view text, size_t offset) {
  size_t depth = 0;
  std::string ignored;
  for (size_t pos = 0; pos < offset && pos < text.size();) {
    const char c = text[pos];
    if (c == '"') {
      // An unreadable string stops the count, returning the depth reached so far.
      if (!json_read_string(text, pos, ignored)) break;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    // Stray closers never take the depth below zero.
    if ((c == ']' || c == '}') && depth > 0) --depth;
    ++pos;
  }
  return depth;
}

}  // namespace vornix::tokenize::detail
