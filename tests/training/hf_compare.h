#pragma once
// Comparing our encoder with the Hugging Face tokenizers library (a black
// box run through python3) on the files the trainers wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tokenizer/tokenizer_encoder.h"

namespace hf_compare {

inline bool have_hf_tokenizers() {
  return std::system("python3 -c 'import tokenizers' >/dev/null 2>&1") == 0;
}

// Our ids of each text for the tokenizer file at `path`: space-separated,
// one line per text, as the comparison scripts write the library's.
inline std::string our_ids(const std::string& path, const std::vector<std::string>& texts) {
  vornix::tokenize::TokenizerEncoder enc;
  std::string err;
  EXPECT_TRUE(enc.load(path, err)) << err;
  vornix::tokenize::TokenPieceCache cache;
  std::ostringstream out;
  for (const std::string& text : texts) {
    std::vector<uint32_t> ids;
    enc.encode_text_append(text, cache, ids);
    for (size_t i = 0; i < ids.size(); ++i) out << (i ? " " : "") << ids[i];
    out << "\n";
  }
  return out.str();
}

}  // namespace hf_compare
