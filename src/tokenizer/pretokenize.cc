/*
 * Wraps the header's view-based cutters in functions that return owned strings, making the input
 * valid UTF-8 first.
 */
#include "tokenizer/pretokenize.h"

#include "tokenizer/utf8.h"

std::vector<std::string> pretokenize(std::string_view text) {
  std::string storage;
  std::vector<std::string> pieces;
  // Each view is copied out, because it may point into `storage`, which ends with the function.
  vornix::tokenize::for_each_space_headed_piece(
      as_valid_utf8(text, storage), [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::vector<std::string> split_whitespace_words(std::string_view text) {
  std::string storage;
  std::vector<std::string> words;
  vornix::tokenize::for_each_whitespace_word(
      as_valid_utf8(text, storage), [&](std::string_view word) { words.emplace_back(word); });
  return words;
}
