/*
 * Writes a byte-level BPE tokenizer JSON and its vocabulary and merges side files through
 * OutputFile: each is opened, written piece by piece, then committed, and commit's result is
 * returned. The JSON's Split pattern is built at run time by scanning every code point with
 * is_whitespace_codepoint and folding runs into ranges.
 */
#include "tokenizer/byte_level_files.h"

#include <cstdio>

#include "base/config.h"
#include "tokenizer/file_write.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_file_parts.h"
#include "tokenizer/utf8.h"

namespace {

void append_regex_codepoint(uint32_t cp, std::string& out) {
  char buffer[16];
  // Uppercase hex in the \x{...} form; the longest, \x{10FFFF}, needs 11 bytes with its
  // terminator.
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
  out += buffer;
}

// The white-space code points as the inside of a character class, built
// from is_whitespace_codepoint itself so the two cannot drift apart.
std::string whitespace_class_body() {
  std::string body;
  uint32_t cp = 0;
  while (cp <= 0x10FFFF) {
    if (!is_whitespace_codepoint(cp)) {
      ++cp;
      continue;
    }
    uint32_t last = cp;
    while (last + 1 <= 0x10FFFF && is_whitespace_codepoint(last + 1)) ++last;
    append_regex_codepoint(cp, body);
    // A run from A to B becomes \x{A}-\x{B}; a lone code point stays \x{A}.
    if (last != cp) {
      body += '-';
      append_regex_codepoint(last, body);
    }
    cp = last + 1;
  }
  return body;
}

}  // namespace

std::string byte_level_split_regex() {
  // Built once and used for both the class and its negation; the scan covers all 0x110000 code
  // points.
  const std::string ws = whitespace_class_body();
  return "[" + ws + "]*[^" + ws + "]+|[" + ws + "]+";
}

bool write_tokenizer_json(const std::string& path, const Config& config,
                          const std::vector<std::string>& vocab,
                          const std::vector<std::string>& merges) {
  OutputFile out;
  if (!out.open(path)) return false;
  write_tokenizer_head(out);
  for (size_t i = 0; i < config.special_tokens.size(); ++i) {
    write_added_token(out, i == 0, i, config.special_tokens[i]);
  }
  out.write("],\"normalizer\":null,");
  // The library's plain ByteLevel would split by its own expression; the
  // Split in front makes it cut text exactly where pretokenize does.
  out.write(
      "\"pre_tokenizer\":{\"type\":\"Sequence\",\"pretokenizers\":[{\"type\":\"Split\","
      "\"pattern\":{\"Regex\":\"");
  // The pattern's backslashes need JSON escaping to survive inside the string.
  out.write(json_escape_basic(byte_level_split_regex()));
  out.write(
      "\"},\"behavior\":\"Isolated\",\"invert\":false},{\"type\":\"ByteLevel\","
      "\"add_prefix_space\":false,\"trim_offsets\":true,\"use_regex\":false}]},");
  out.write(
      "\"post_processor\":null,"
      "\"decoder\":{\"type\":\"ByteLevel\",\"add_prefix_space\":false,\"trim_offsets\":true},");
  write_bpe_model_head(out, config.unk_token);
  write_vocab_members(out, vocab);
  out.write("},\"merges\":[");
  std::string item;
  for (size_t i = 0; i < merges.size(); ++i) {
    item.clear();
    // A comma goes before every merge after the first; item is reused to keep its buffer.
    if (i != 0) item += ',';
    item += '"';
    item += json_escape_basic(merges[i]);
    item += '"';
    out.write(item);
  }
  out.write("]}}");
  return out.commit();
}

bool write_vocab_json(const std::string& path, const std::vector<std::string>& vocab) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write("{");
  write_vocab_members(out, vocab);
  out.write("}");
  return out.commit();
}

bool write_merges_txt(const std::string& path, const std::vector<std::string>& merges) {
  OutputFile out;
  if (!out.open(path)) return false;
  // Merges follow verbatim, unescaped.
  out.write("#version: 0.2\n");
  for (const std::string& merge : merges) {
    out.write(merge);
    out.write("\n");
  }
  return out.commit();
}
