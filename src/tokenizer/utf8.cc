/*
 * Implements the UTF-8 helpers declared beside next_codepoint. All of them step text with that
 * function, so validation, repair, truncation and splitting agree on what one code point is.
 * Validity is defined through the stepper: text is valid when every U+FFFD it yields is spelled by
 * the bytes EF BF BD.
 */
#include "tokenizer/utf8.h"

#include <cstring>

bool is_valid_utf8(std::string_view text) {
  const size_t size = text.size();
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < size) {
    // Runs of ASCII go 8 bytes at a time.
    if (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // No high bit in any of the 8 bytes means all of them are ASCII. memcpy reads the word
      // without needing alignment.
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    const size_t start = pos;
    next_codepoint(text, pos, cp);
    // U+FFFD is valid only where the text spells it.
    if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string_view as_valid_utf8(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage.clear();
  // Repair can grow the text: one bad byte becomes U+FFFD, which takes three bytes. The 8 spare
  // bytes are only a first guess.
  storage.reserve(text.size() + 8);
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) append_utf8(cp, storage);
  return storage;
}

std::string_view utf8_prefix(std::string_view text, uint64_t max_codepoints) {
  if (max_codepoints == 0 || text.empty()) return text;
  size_t pos = 0;
  uint32_t cp = 0;
  uint64_t count = 0;
  while (next_codepoint(text, pos, cp)) {
    // Once the last code point is consumed, the whole text is returned, even when it holds exactly
    // max_codepoints.
    if (pos >= text.size()) return text;
    // Example: "héllo" with max 2 stops after 'h' and 'é' and returns the first three bytes.
    if (++count >= max_codepoints) return text.substr(0, pos);
  }
  return text;
}

std::string truncate_utf8(std::string_view text, uint64_t max_codepoints) {
  return std::string(utf8_prefix(text, max_codepoints));
}

std::vector<std::string> split_codepoints(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    std::string ch;
    append_utf8(cp, ch);
    out.push_back(std::move(ch));
  }
  return out;
}

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}
