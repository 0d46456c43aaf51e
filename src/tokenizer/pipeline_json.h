#pragma once
// The behaviour sections of a "tokenizer.json" ("normalizer",
// "pre_tokenizer", "post_processor") turned into the steps the encoder runs,
// or refused when the encoder cannot reproduce them exactly. Each refusal
// says which part and value it was ("unsupported pre_tokenizer type:
// UnicodeScripts"); the loader adds the path.

#include <string>
#include <vector>

#include "tokenizer/json_value.h"
#include "tokenizer/normalizer_steps.h"
#include "tokenizer/pre_tokenizer_steps.h"

namespace vornix::tokenize {

// What a "pre_tokenizer" section asks for: the splitting steps, then whether
// the pieces are mapped to the byte-level alphabet ("ByteLevel", which must
// come last).
struct PreTokenizerPlan {
  std::vector<PreTokenizerStep> steps;
  bool byte_level = false;
};

// null (no pre-tokenizer: the text is one piece), or an object of a
// supported type. False with `unsupported` set otherwise. A "ByteLevel"
// object without "use_regex" is how this system's earlier files declared
// its own byte-level split, and reads as that split (pretokenize), as does a
// "Split" by the expression the byte-level writer puts before "ByteLevel".
bool plan_pre_tokenizer(const JsonValue& section, PreTokenizerPlan& plan, std::string& unsupported);

// null, or normalizers that the encoder reproduces (Lowercase, Strip,
// Replace with a string, Prepend, BertNormalizer without accent stripping,
// a Sequence of these). Unicode normalization forms are refused.
bool plan_normalizer(const JsonValue& section, std::vector<NormalizerStep>& steps,
                     std::string& unsupported);

// null, or a post-processor of the library's kinds: they only frame the ids
// with special tokens (the caller's bos/eos here) or mend offsets, so none
// changes what `encode` gives. An unknown type is refused.
bool check_post_processor(const JsonValue& section, std::string& unsupported);

}  // namespace vornix::tokenize
