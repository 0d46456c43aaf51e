#pragma once
// The behaviour sections of a "tokenizer.json" ("normalizer",
// "pre_tokenizer", "post_processor") turned into the steps the encoder runs,
// or refused when the encoder cannot reproduce them exactly. Each refusal
// says which part and value it was ("unsupported pre_tokenizer type:
// UnicodeScripts"); the loader adds the path.

#include <string>
#include <vector>

#include "tokenizer/decoder_steps.h"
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
  // A "ByteLevel" without "use_regex" was read as this system's own split,
  // which the library would not give it.
  bool byte_level_without_use_regex = false;
};

// null (no pre-tokenizer: the text is one piece), or an object of a
// supported type. False with `unsupported` set otherwise. A "ByteLevel"
// object without "use_regex" is how this system's earlier files declared
// its own byte-level split, and reads as that split (pretokenize), as does a
// "Split" by the expression the byte-level writer puts before "ByteLevel";
// the first is marked in the plan, since the library reads it otherwise.
bool plan_pre_tokenizer(const JsonValue& section, PreTokenizerPlan& plan, std::string& unsupported);

// null (no decoder), or ByteLevel, WordPiece, Metaspace and Sequences of
// these. Any other section leaves `plan.refusal` naming it: loading goes on,
// only decoding is refused.
void plan_decoder(const JsonValue& section, DecoderPlan& plan);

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
