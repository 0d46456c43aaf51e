#pragma once
// Storing a trained tokenizer: "tokenizer.json" in the trainer's layout,
// then "vocab.json" and "merges.txt" as the settings ask.

#include <string>

struct Config;
struct TrainArtifacts;

// Writes "tokenizer.json" to `output_json` (byte-level BPE layout for
// `byte_bpe`, else the trainer's white-space layout), then "vocab.json" to
// `output_vocab` when `write_vocab` is set, then "merges.txt" to
// `output_merges` when `write_merges` and `has_merges` are both set. The
// first failure stops the sequence: `err` gets "failed to write
// <file>: <path>: <the system's reason>" (or the message of
// write_whitespace_tokenizer_json) and files written before stay. Once a
// file is written, the temporaries that killed writers left beside it go
// (remove_stale_output_temps). A text that is not valid UTF-8 (a special
// token, the unknown token, the WordPiece prefix, a vocabulary entry or a
// merge) is refused before anything is written: "invalid UTF-8 in <what>,
// not writing tokenizer.json: <path>". `err` is untouched on success.
bool write_trained_tokenizer(const Config& config, const TrainArtifacts& artifacts,
                             std::string& err);

// The settings' own texts of that check (the special tokens, the unknown
// token, the WordPiece prefix), for a job to refuse them before it counts:
// false with write_trained_tokenizer's message for the first that is not
// valid UTF-8.
bool check_tokenizer_setting_texts(const Config& config, std::string& err);

// Writes "tokenizer.json" to `output_json` in the character-level BPE,
// WordPiece or Unigram layout that `trainer` selects (character-level BPE
// for any kind but wordpiece and unigram), all pre-tokenized by
// "WhitespaceSplit". Added tokens are the vocabulary entries found in
// make_special_tokens, with their positions as ids. Fails with
// "failed to write tokenizer.json: <path>" when the file cannot be created,
// "failed to flush tokenizer.json: <path>" when a write fails (each followed
// by ": " and the system's reason), and refuses a
// Unigram score that is not finite (nothing is written then).
bool write_whitespace_tokenizer_json(const Config& config, const TrainArtifacts& artifacts,
                                     std::string& err);
