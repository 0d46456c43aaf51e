#pragma once
// UTF-8 stepping and string helpers shared by the trainer and the encoder.
// Texts are never validated: stepping is lenient, and training and encoding
// must cut text with these very functions so a trained tokenizer round-trips.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Decodes one code point at `pos` by its lead byte only and advances `pos`.
// Invalid lead bytes and sequences cut short by the end of the text yield
// U+FFFD and advance one byte; overlong forms and surrogates pass. Returns
// false, changing nothing, when `pos` is at or past the end.
inline bool next_codepoint(std::string_view text, size_t& pos, uint32_t& cp) {
  const size_t size = text.size();
  if (pos >= size) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b = s[pos];
  const size_t left = size - pos;
  if (b < 0x80) {
    cp = b;
    pos += 1;
  } else if (b >= 0xC0 && b <= 0xDF && left >= 2) {
    cp = (uint32_t(b & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
  } else if (b >= 0xE0 && b <= 0xEF && left >= 3) {
    cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
  } else if (b >= 0xF0 && b <= 0xF7 && left >= 4) {
    cp = (uint32_t(b & 0x07) << 18) | (uint32_t(s[pos + 1] & 0x3F) << 12) |
         (uint32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
    pos += 4;
  } else {
    cp = 0xFFFD;
    pos += 1;
  }
  return true;
}

// The prefix of `text` holding at most `max_codepoints` code points as
// next_codepoint steps them; 0 means no limit.
std::string truncate_utf8(std::string_view text, uint64_t max_codepoints);

// Appends the shortest UTF-8 form of `cp` (1 to 4 bytes, no range check).
inline void append_utf8(uint32_t cp, std::string& out) {
  if (cp <= 0x7F) {
    out.push_back(static_cast<char>(cp));
  } else if (cp <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>((0xF0 | (cp >> 18)) & 0xFF));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One re-encoded string per code point, in text order (invalid bytes become
// U+FFFD, overlong forms their shortest form).
std::vector<std::string> split_codepoints(std::string_view text);

// True when `text` begins with `prefix` byte for byte (always for "").
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// `text` escaped for the inside of a JSON string literal: quote, backslash
// and the control bytes below 0x20 are escaped; every other byte passes.
std::string json_escape(std::string_view text);
// The same output as json_escape; the name the byte-level writers use.
inline std::string json_escape_basic(std::string_view text) { return json_escape(text); }

namespace vornix::tokenize {
// The tokenization side's names for the same helpers; they behave identically.
using ::append_utf8;
using ::json_escape;
using ::starts_with;
inline std::vector<std::string> split_codepoints_utf8(std::string_view text) {
  return ::split_codepoints(text);
}
}  // namespace vornix::tokenize
