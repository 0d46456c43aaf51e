#pragma once
// The two BPE trainer back ends: byte-level (words already mapped onto the
// 256 byte characters) and character-level (raw white-space separated words).

#include <string>

#include "tokenizer/train_artifacts.h"
#include "training/word_counts.h"

struct Config;

// Byte-level BPE from the 256 byte characters (in byte order, after the
// special tokens). Fills every field of `out`; no merge ever spells a special
// token. Fails, leaving `out` alone, only when vocab_size cannot be held in
// 32-bit symbol ids or the table has 2^32 words or more.
bool train_backend_byte_bpe(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                            std::string& err);

// Character-level BPE whose alphabet is every code point of every word in the
// table (words below min_freq included), in order of first appearance over
// the words sorted by their bytes. Otherwise as train_backend_byte_bpe.
bool train_backend_bpe(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                       std::string& err);

// The same trainers emptying `counts` (freeing its memory) as soon as the
// training words are built from it, so a large table and the merge engine's
// state are not held at once.
bool train_backend_byte_bpe_releasing(const Config& config, WordCounts& counts,
                                      TrainArtifacts& out, std::string& err);
bool train_backend_bpe_releasing(const Config& config, WordCounts& counts, TrainArtifacts& out,
                                 std::string& err);
