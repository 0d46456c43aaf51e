/*
 * Runs Unigram training end to end: checks the settings, builds the seed vocabulary, runs EM with
 * pruning, then writes the special tokens followed by the surviving pieces, each with a score.
 */
#include "training/unigram_trainer.h"

#include <cmath>
#include <string_view>
#include <unordered_set>

#include "base/config.h"
#include "tokenizer/special_tokens.h"
#include "training/trainer_settings.h"
#include "training/unigram_em.h"
#include "training/unigram_seed.h"

namespace {

constexpr double kSpecialScore = -100.0;

}  // namespace

bool train_backend_unigram(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                           std::string& err) {
  const std::vector<std::string> specials = make_special_tokens(config);
  // The same check the training job makes early, repeated so a direct call refuses bad settings
  // with the same text.
  const std::string fault = unigram_settings_fault(config);
  if (!fault.empty()) {
    err = fault;
    return false;
  }
  UnigramSeed seed;
  if (!build_unigram_seed(config, counts, specials.size(), seed, err)) return false;
  run_unigram_em(seed, config.unigram_em_iters, config.unigram_prune_ratio);

  // Built locally and moved into `out` only at the end, so a failure above leaves `out` untouched.
  TrainArtifacts result;
  result.vocab = specials;
  result.scores.assign(specials.size(), kSpecialScore);
  result.vocab.reserve(specials.size() + seed.pieces.size());
  result.scores.reserve(specials.size() + seed.pieces.size());
  // Piece texts are unique, so only a piece equal to a special token is
  // dropped; a hash set finds it without scanning the vocabulary.
  std::unordered_set<std::string_view> present(specials.begin(), specials.end());
  for (UnigramPiece& p : seed.pieces) {
    if (present.count(p.piece) != 0) continue;
    result.vocab.push_back(std::move(p.piece));
    // A non-finite log probability falls back to log(1e-12), about -27.6.
    result.scores.push_back(std::isfinite(p.log_prob) ? p.log_prob : std::log(1e-12));
  }
  result.has_merges = false;
  out = std::move(result);
  return true;
}
