#pragma once
// Cutting text into words before a model sees it. Trainer and encoder must
// use the same function for a given tokenizer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True for the 26 white-space code points the system splits at, and no other.
inline bool is_whitespace_codepoint(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Byte-level pieces: every run of white space heads the word after it;
// trailing white space is a piece of its own. No piece is empty and the
// pieces join to the re-encoded text.
std::vector<std::string> pretokenize(std::string_view text);

// The runs of non-white-space code points, re-encoded; white space dropped.
std::vector<std::string> split_whitespace_words(std::string_view text);

namespace vornix::tokenize {
using ::split_whitespace_words;

namespace detail {
// The byte length of the white-space code point at `p`, or 0. `p` points at
// the start of a code point of valid UTF-8, so the bytes of a multi-byte
// form are all there. With `kMongolianVowelSeparator` false, U+180E is no
// white space: the set of the Unicode White_Space property, which the
// tokenizers library splits at.
template <bool kMongolianVowelSeparator = true>
inline size_t whitespace_bytes_at(const unsigned char* p) {
  const unsigned b = p[0];
  if (b < 0x80) return b == 0x20 || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  switch (b) {
    case 0xC2:  // U+0085, U+00A0
      return p[1] == 0x85 || p[1] == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680, U+180E
      return (p[1] == 0x9A && p[2] == 0x80) || (kMongolianVowelSeparator && p[1] == 0xA0 && p[2] == 0x8E) ? 3 : 0;
    case 0xE2:  // U+2000..200A, U+2028, U+2029, U+202F, U+205F
      if (p[1] == 0x80) return p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
      return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The byte length of the code point whose lead byte is `b` (valid UTF-8).
inline size_t utf8_sequence_bytes(unsigned b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// True when none of the 8 bytes at `p` is white space or outside printable
// ASCII (0x21..0x7F), so all of them belong to the word under way.
inline bool eight_word_bytes(const unsigned char* p) {
  uint64_t x;
  __builtin_memcpy(&x, p, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  return ((x | ((x - kOnes * 0x21) & ~x)) & kHigh) == 0;
}
}  // namespace detail

// The pieces of pretokenize, as views of `text`, which must be valid UTF-8
// (then re-encoding changes nothing and the pieces are its substrings).
template <class OnPiece>
void for_each_space_headed_piece(std::string_view text, OnPiece&& on_piece) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t start = 0;
  size_t i = 0;
  bool in_word = false;  // the code point before i is no white space
  while (i < n) {
    if (i + 8 <= n && detail::eight_word_bytes(s + i)) {
      in_word = true;
      i += 8;
      continue;
    }
    const size_t space = detail::whitespace_bytes_at(s + i);
    if (space == 0) {
      in_word = true;
      i += detail::utf8_sequence_bytes(s[i]);
      continue;
    }
    if (in_word) {
      on_piece(text.substr(start, i - start));
      start = i;
      in_word = false;
    }
    i += space;
  }
  if (start < n) on_piece(text.substr(start));
}

// The words of split_whitespace_words, as views of valid UTF-8 `text`;
// with `kMongolianVowelSeparator` false, of the tokenizers library's
// WhitespaceSplit, which does not split at U+180E.
template <bool kMongolianVowelSeparator = true, class OnWord>
void for_each_whitespace_word(std::string_view text, OnWord&& on_word) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t start = 0;
  size_t i = 0;
  bool in_word = false;
  while (i < n) {
    if (i + 8 <= n && detail::eight_word_bytes(s + i)) {
      if (!in_word) start = i;
      in_word = true;
      i += 8;
      continue;
    }
    const size_t space = detail::whitespace_bytes_at<kMongolianVowelSeparator>(s + i);
    if (space == 0) {
      if (!in_word) start = i;
      in_word = true;
      i += detail::utf8_sequence_bytes(s[i]);
      continue;
    }
    if (in_word) on_word(text.substr(start, i - start));
    in_word = false;
    i += space;
  }
  if (in_word) on_word(text.substr(start));
}

}  // namespace vornix::tokenize
