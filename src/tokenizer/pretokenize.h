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
}  // namespace vornix::tokenize
