#pragma once
// The settings a trainer refuses whatever words it is given. The training
// job checks them before it reads any input, so that a bad setting costs no
// counting pass; the trainers refuse the same settings with the same
// messages when they are called directly.

#include <cstdint>
#include <string>

struct Config;

// Symbol ids of the BPE trainers are int32.
inline constexpr uint64_t kMostBpeSymbols = INT32_MAX;
// More EM iterations than this refine nothing a user could want, and
// 2^64 - 1 of them would never end.
inline constexpr uint64_t kMostUnigramEmIters = 1000;

// "vocab_size is too large for 32-bit symbol ids: N".
std::string too_many_symbols_message(const Config& config);

// For unigram_prune_ratio outside (0, 1] (NaN included), "unigram_prune_ratio
// must be a number in (0, 1]: R"; for unigram_em_iters above the bound,
// "unigram_em_iters must be at most 1000: N"; else "".
std::string unigram_settings_fault(const Config& config);

// False with the message a later step would give: "unsupported trainer type"
// for a kind outside the four; for byte_bpe and bpe too_many_symbols_message
// when vocab_size less the special tokens exceeds kMostBpeSymbols (every
// alphabet is smaller, so the trainer would refuse it on any corpus); for
// unigram unigram_settings_fault. True, `err` untouched, otherwise.
bool check_trainer_settings(const Config& config, std::string& err);
