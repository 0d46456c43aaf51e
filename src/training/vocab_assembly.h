#pragma once
// Sizing and assembling a trained vocabulary: special tokens first, then the
// trained symbols, no text twice.

#include <cstdint>
#include <string>
#include <vector>

struct Config;

// How many non-special symbols a trainer aims at: vocab_size less the special
// tokens, but never fewer than `base` (the trainer's starting alphabet). When
// the specials alone fill vocab_size the answer is `base`. Never fails.
uint64_t calc_pair_target_vocab(const Config& config, uint64_t base, uint64_t special_count);

// Replaces `vocab` with `specials` (kept exactly, duplicates included), then
// appends each of `symbols` in order unless its text is already present.
void append_symbols_to_vocab(const std::vector<std::string>& specials,
                             const std::vector<std::string>& symbols,
                             std::vector<std::string>& vocab);
