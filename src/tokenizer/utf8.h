#pragma once
// UTF-8 stepping and string helpers shared by the trainer and the encoder.
// Texts are not validated up front: stepping replaces what is ill-formed, and
// training and encoding must cut text with these very functions so a trained
// tokenizer round-trips.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Decodes one code point at `pos` and advances `pos` past it. Ill-formed
// input follows the Unicode "maximal subpart" rule, as Python's
// bytes.decode("utf-8", errors="replace") does: the longest prefix of a
// well-formed sequence (a valid lead byte and the continuation bytes that may
// follow it, so no overlong form, surrogate or value above U+10FFFF) yields
// one U+FFFD, and a byte that cannot start a sequence yields one U+FFFD
// alone. So the bytes after a bad sequence are never swallowed and every
// code point yielded is a Unicode scalar value. Returns false, changing
// nothing, when `pos` is at or past the end; otherwise advances at least one
// byte.
inline bool next_codepoint(std::string_view text, size_t& pos, uint32_t& cp) {
  const size_t size = text.size();
  if (pos >= size) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned b = s[pos];
  if (b < 0x80) {
    cp = b;
    pos += 1;
    return true;
  }
  // The length of the form and the range its second byte must fall in.
  size_t need = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (b == 0xED) high = 0x9F;  // D800..DFFF are surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    cp = 0xFFFD;
    pos += 1;
    return true;
  }
  uint32_t value = b & (0x7Fu >> need);
  const size_t left = size - pos;
  size_t i = 1;
  for (; i < need && i < left; ++i) {
    const unsigned c = s[pos + i];
    if (c < low || c > high) break;
    value = (value << 6) | (c & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  cp = i == need ? value : 0xFFFD;
  pos += i;
  return true;
}

// True when `text` is well-formed UTF-8 (next_codepoint replaces nothing).
bool is_valid_utf8(std::string_view text);

// `text` itself when it is well-formed UTF-8; otherwise its code points as
// next_codepoint steps them (each ill-formed sequence one U+FFFD), written
// into `storage`, which the result then views.
std::string_view as_valid_utf8(std::string_view text, std::string& storage);

// The prefix of `text` holding at most `max_codepoints` code points as
// next_codepoint steps them; 0 means no limit. utf8_prefix views it in
// `text`, truncate_utf8 copies it.
std::string_view utf8_prefix(std::string_view text, uint64_t max_codepoints);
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

// One re-encoded string per code point, in text order (each ill-formed
// subsequence becomes U+FFFD), so the pieces join to valid UTF-8.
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
