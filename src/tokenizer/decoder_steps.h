#pragma once
// The decoders a "tokenizer.json" may declare that decoding follows, each
// as the Hugging Face tokenizers library applies it. Each step turns the
// list of token texts into another list; the result is the last list joined
// as it is. A file's "decoder" section becomes a list of these
// (pipeline_json.h).

#include <cstdint>
#include <string>
#include <vector>

#include "tokenizer/pre_tokenizer_steps.h"

namespace vornix::tokenize {

enum class DecoderStepKind : int32_t {
  ByteLevel,  // every token's characters back to bytes, all tokens as one text
  WordPiece,  // tokens after the first joined by a space, or glued on when they carry `prefix`
  Metaspace,  // `replacement` back to a space; in the first token dropped unless the scheme is never
};

struct DecoderStep {
  DecoderStepKind kind = DecoderStepKind::ByteLevel;
  std::string prefix = "##";                             // WordPiece
  bool model_prefix = false;  // WordPiece: none given, the model's prefix serves
  bool cleanup = true;                                   // WordPiece
  std::string replacement = "\xE2\x96\x81";              // Metaspace: one code point (U+2581)
  PrependScheme prepend_scheme = PrependScheme::Always;  // Metaspace
};

// What a "decoder" section asks for.
struct DecoderPlan {
  // False for null or an absent section: the tokens are then joined by
  // spaces, as the library joins them (this system's own layouts without a
  // decoder join them as they are; the loader tells which).
  bool present = false;
  std::vector<DecoderStep> steps;
  // Why decoding cannot follow the section, naming it ("unsupported
  // decoder: BPEDecoder", to which loading a file adds " in PATH"); empty
  // when it can.
  std::string refusal;
};

}  // namespace vornix::tokenize
