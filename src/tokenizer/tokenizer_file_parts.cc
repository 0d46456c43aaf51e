/*
 * Emits the shared leading pieces of a tokenizer.json as raw text, passing every string through
 * json_escape; none of them closes what it opens, so the caller writes the closing brackets and
 * braces.
 */
#include "tokenizer/tokenizer_file_parts.h"

#include "tokenizer/utf8.h"

void write_tokenizer_head(OutputFile& out) {
  out.write("{\"version\":\"1.0\",\"truncation\":null,\"padding\":null,\"added_tokens\":[");
}

void write_added_token(OutputFile& out, bool first, uint64_t id, std::string_view content) {
  // Only the first token of the list omits the comma, so callers must pass first true exactly
  // once.
  if (!first) out.write(",");
  out.write("{\"id\":");
  out.write(std::to_string(id));
  out.write(",\"content\":\"");
  out.write(json_escape(content));
  out.write(
      "\",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,"
      "\"special\":true}");
}

void write_vocab_members(OutputFile& out, const std::vector<std::string>& vocab) {
  std::string member;
  for (size_t i = 0; i < vocab.size(); ++i) {
    member.clear();
    if (i != 0) member += ',';
    member += '"';
    member += json_escape(vocab[i]);
    member += "\":";
    // The id is the entry's position: {"a","b"} writes "a":0,"b":1.
    member += std::to_string(i);
    out.write(member);
  }
}

void write_bpe_model_head(OutputFile& out, std::string_view unk_token) {
  out.write("\"model\":{\"type\":\"BPE\",\"dropout\":null,\"unk_token\":\"");
  out.write(json_escape(unk_token));
  out.write(
      "\",\"continuing_subword_prefix\":\"\",\"end_of_word_suffix\":\"\",\"fuse_unk\":false,"
      "\"vocab\":{");
}
