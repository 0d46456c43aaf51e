/*
 * Builds the messages the tokenizer.json reader leaves when it refuses a file. Each refusal helper
 * stores text in data.error and returns false, so a reader can end with its result. The UTF-8
 * helpers step text with next_codepoint and count a U+FFFD that the bytes do not spell as EF BF BD
 * as ill-formed. explain_refusal runs last and adds a reason only when none was set.
 */
#include "tokenizer/tokenizer_json_refusal.h"

#include <cstdint>
#include <utility>

#include "tokenizer/json_fault.h"
#include "tokenizer/json_scan.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize::detail {

std::string show_invalid_bytes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    next_codepoint(text, pos, cp);
    const std::string_view bytes = text.substr(start, pos - start);
    // A real U+FFFD passes through unchanged. Example: 'a', 0xC3, 'b' prints as a\xC3b, because
    // 0xC3 lacks its continuation and stepping resumes at 'b'.
    if (cp != 0xFFFD || bytes == "\xEF\xBF\xBD") {
      out.append(bytes);
      continue;
    }
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

bool refuse(TokenizerData& data, std::string what) {
  data.error = std::move(what);
  data.unsupported = true;
  return false;
}

bool refuse_member(std::string_view text, size_t pos, const char* what, TokenizerData& data) {
  // The message is set only when a whole value can be skipped from pos. Otherwise error stays
  // empty, and explain_refusal can report the broken text instead.
  if (json_skip_value(text, pos)) data.error = what;
  return false;
}

bool refuse_id(std::string_view text, size_t pos, const std::string& what, TokenizerData& data) {
  if (json_skip_value(text, pos)) data.error = what + " is not a whole number from 0 to 4294967295";
  return false;
}

bool check_utf8(const std::string& text, const char* what, TokenizerData& data) {
  if (is_valid_utf8(text)) return true;
  data.error = std::string(what) + " \"" + show_invalid_bytes(text) + "\" is not valid UTF-8";
  return false;
}

size_t first_invalid_utf8(std::string_view text) {
  // Valid text returns its size here without stepping.
  if (is_valid_utf8(text)) return text.size();
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    next_codepoint(text, pos, cp);
    if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return start;
  }
  return text.size();
}

bool explain_refusal(std::string_view text, size_t pos, TokenizerData& data) {
  // A helper already gave a more specific reason, so it is kept.
  if (!data.error.empty()) return false;
  // A fault in the text as a whole, checked to kMaxSkipDepth, takes precedence over any reason
  // tied to pos.
  data.error = json_object_fault(text, kMaxSkipDepth);
  if (!data.error.empty()) return false;
  // In well-formed text, an array or object at pos nested deeper than kMaxValueDepth is reported
  // as nesting. Anything else there is a value of the wrong kind.
  const bool opens = at(text, pos, '[') || at(text, pos, '{');
  data.error = opens && json_nesting_at(text, pos) > kMaxValueDepth
                   ? "nesting deeper than " + std::to_string(kMaxValueDepth) + " levels at byte " + std::to_string(pos)
                   : "a value of the wrong kind at byte " + std::to_string(pos);
  return false;
}

}  // namespace vornix::tokenize::detail
