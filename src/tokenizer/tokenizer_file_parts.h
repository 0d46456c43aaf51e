#pragma once
// Pieces that several "tokenizer.json" layouts share byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/file_write.h"

// From "{" through the opening "[" of "added_tokens".
void write_tokenizer_head(OutputFile& out);
// One added-token object, preceded by "," unless it is the first.
void write_added_token(OutputFile& out, bool first, uint64_t id, std::string_view content);
// The members "entry":position of a vocabulary object, without braces.
void write_vocab_members(OutputFile& out, const std::vector<std::string>& vocab);
// From "\"model\":{" of a BPE model through the opening "{" of its "vocab".
void write_bpe_model_head(OutputFile& out, std::string_view unk_token);
