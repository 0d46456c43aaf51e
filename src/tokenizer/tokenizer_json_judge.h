#pragma once
// The judging of a "tokenizer.json" once it is read whole: which of its
// forms the library refuses, which the encoder cannot reproduce, and
// whether it has the form of this system's own layouts. Each refusal names
// the field (`data.error`; `data.unsupported` for what is not reproduced).

#include <string>
#include <unordered_map>

#include "tokenizer/decoder_steps.h"
#include "tokenizer/tokenizer_json.h"
#include "tokenizer/tokenizer_json_added_tokens.h"
#include "tokenizer/tokenizer_json_model.h"

namespace vornix::tokenize::detail {

// Model fields whose value the library refuses for the model's type, and
// the fields it needs (the vocabulary, and those a WordPiece model must
// have): the file is refused, naming the field, rather than read with a
// meaning guessed for it. A model without "type" takes the kind the library
// infers from its fields (`data.model_kind`); one it reads as none of the
// three is refused.
bool judge_model_fields(const ModelOptions& m, TokenizerData& data);

// The model's type and options that change the ids, once the model kind is
// known: what the encoder does not reproduce is refused.
bool judge_model(const ModelOptions& m, TokenizerData& data);

// The model and decoder sections as this system's writers give them: the
// model's keys in their order (the BPE layouts with an empty prefix and
// suffix), and the decoder of each layout (ByteLevel or none for BPE,
// WordPiece, none for Unigram). The library writes BPE and Unigram models
// otherwise (a null prefix and suffix, "byte_fallback" and "ignore_merges";
// "byte_fallback" after "vocab"), and WordPiece alike.
bool in_own_form(const ModelOptions& m, const DecoderPlan& decoder, ModelKind kind);

// Added tokens not marked special are matched in text as the library
// matches them; those whose matching also eats white space or looks at word
// boundaries are refused.
bool judge_added_tokens(const std::unordered_map<std::string, AddedTokenFlags>& flags, TokenizerData& data);

// The model's tables, once its type and the pipeline are known. The
// library raises on a piece its model cannot encode when the unknown token
// its model names is none of its tokens, and refuses a Unigram "unk_id"
// that names no piece; rather than drop such text unsaid, the file is
// refused, naming the field. A BPE model without an unknown token is the
// library's choice: it drops what it cannot encode, and so does this
// system. This system's writers always name one of the file's tokens,
// except a WordPiece file trained with an empty unknown token, which keeps
// loading as it did.
bool judge_model_tables(const ModelOptions& m, TokenizerData& data);

}  // namespace vornix::tokenize::detail
