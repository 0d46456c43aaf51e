#pragma once
// The byte-level BPE "tokenizer.json" and the "vocab.json" and "merges.txt"
// side files, in the layouts of the Hugging Face tokenizers library.

#include <string>
#include <vector>

struct Config;

// Writes the byte-level BPE "tokenizer.json": the configured special tokens
// as added tokens (ids = their positions in `special_tokens`), `unk_token`,
// the vocabulary (id = position) and the merges ("left right" strings). Its
// pre-tokenizer splits text exactly as pretokenize does. False when the file
// cannot be created or any write fails (errno tells why); an existing file
// is then unchanged.
bool write_tokenizer_json(const std::string& path, const Config& config,
                          const std::vector<std::string>& vocab,
                          const std::vector<std::string>& merges);

// Writes "vocab.json": one object of entry -> position, duplicates kept.
// False when the file cannot be created or any write fails (errno tells why).
bool write_vocab_json(const std::string& path, const std::vector<std::string>& vocab);

// Writes "merges.txt": the "#version: 0.2" header, then each merge as stored
// on a line of its own. False when the file cannot be created or any write
// fails (errno tells why).
bool write_merges_txt(const std::string& path, const std::vector<std::string>& merges);

// The regular expression of the byte-level layout's "Split" pre-tokenizer:
// each run of white space joins the word after it, trailing white space
// stands alone, with white space as is_whitespace_codepoint defines it.
std::string byte_level_split_regex();
