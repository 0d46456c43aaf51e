/*
 * Refuses trainer settings that would fail on any corpus and formats the messages the trainers
 * share. check_trainer_settings dispatches on the trainer kind: the BPE kinds compute the pair
 * target with an alphabet of size 0, unigram defers to unigram_settings_fault, and wordpiece has
 * nothing to check.
 */
#include "training/trainer_settings.h"

#include <cstdio>

#include "base/config.h"
#include "tokenizer/special_tokens.h"
#include "training/vocab_assembly.h"

std::string too_many_symbols_message(const Config& config) {
  return "vocab_size is too large for 32-bit symbol ids: " + std::to_string(config.vocab_size);
}

std::string unigram_settings_fault(const Config& config) {
  const double ratio = config.unigram_prune_ratio;
  // NaN fails both comparisons, and a ratio outside (0, 1] has no meaning
  // as the share of pieces kept.
  if (!(ratio > 0.0 && ratio <= 1.0)) {
    char buf[64];
    // %g keeps NaN and infinities readable in the message.
    std::snprintf(buf, sizeof buf, "%g", ratio);
    return std::string("unigram_prune_ratio must be a number in (0, 1]: ") + buf;
  }
  if (config.unigram_em_iters > kMostUnigramEmIters) {
    return "unigram_em_iters must be at most " + std::to_string(kMostUnigramEmIters) + ": " +
           std::to_string(config.unigram_em_iters);
  }
  return "";
}

bool check_trainer_settings(const Config& config, std::string& err) {
  switch (config.trainer) {
    case TrainerKind::byte_bpe:
    case TrainerKind::bpe:
      // An alphabet size of 0 gives the check the header relies on, refusing what the trainer
      // would refuse for any alphabet.
      if (calc_pair_target_vocab(config, 0, make_special_tokens(config).size()) > kMostBpeSymbols) {
        err = too_many_symbols_message(config);
        return false;
      }
      return true;
    case TrainerKind::wordpiece: return true;
    case TrainerKind::unigram: {
      const std::string fault = unigram_settings_fault(config);
      if (fault.empty()) return true;
      err = fault;
      return false;
    }
  }
  // Reached only for a kind value outside the four enumerators.
  err = "unsupported trainer type";
  return false;
}
