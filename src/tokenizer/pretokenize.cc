#include "tokenizer/pretokenize.h"

#include "tokenizer/utf8.h"

std::vector<std::string> pretokenize(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::string word;
  std::string pending_space;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    if (is_whitespace_codepoint(cp)) {
      if (!word.empty()) {
        pieces.push_back(std::move(word));
        word.clear();
      }
      append_utf8(cp, pending_space);
    } else {
      if (word.empty()) word.swap(pending_space);
      append_utf8(cp, word);
    }
  }
  if (!word.empty()) {
    pieces.push_back(std::move(word));
  } else if (!pending_space.empty()) {
    pieces.push_back(std::move(pending_space));
  }
  return pieces;
}

std::vector<std::string> split_whitespace_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    if (is_whitespace_codepoint(cp)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      append_utf8(cp, word);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}
