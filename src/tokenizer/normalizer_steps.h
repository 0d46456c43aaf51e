#pragma once
// The normalizers a "tokenizer.json" may declare that the encoder
// reproduces exactly, each the reference form of what the Hugging Face
// tokenizers library does for that type. A file's "normalizer" section
// becomes a list of these (pre_tokenizer_json.h).

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::tokenize {

enum class NormalizerStepKind : int32_t {
  Lowercase,       // every code point's lowercase form, without context
  Strip,           // white space removed at the left and/or right end
  Replace,         // every occurrence of `pattern` (left to right) becomes `content`
  Prepend,         // `content` before a non-empty text
  BertNormalizer,  // clean-up of controls and white space, CJK spacing, lowercase
};

struct NormalizerStep {
  NormalizerStepKind kind = NormalizerStepKind::Lowercase;
  bool strip_left = true;   // Strip
  bool strip_right = true;  // Strip
  std::string pattern;      // Replace, never empty
  std::string content;      // Replace, Prepend
  bool clean_text = true;            // BertNormalizer
  bool handle_chinese_chars = true;  // BertNormalizer
  bool lowercase = true;             // BertNormalizer
};

// Applies the steps in order to valid UTF-8 `text`. `origin_bytes`: how
// many bytes at the text's start stand for the input's first character
// (0 when the text does not begin the input), kept up to date: what a step
// makes of that character or puts before it counts, and dropping it leaves
// 0 (see TextPiece).
void apply_normalizer_steps(const std::vector<NormalizerStep>& steps, std::string& text,
                            size_t& origin_bytes);

}  // namespace vornix::tokenize
