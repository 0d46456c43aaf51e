/*
 * Sends the merged word table to the trainer back end that config.trainer selects, after emptying
 * the artifacts. The rvalue overload gives byte_bpe and bpe their releasing back ends and routes
 * every other case through the const overload.
 */
#include "train/trainer_dispatch.h"

#include "base/config.h"
#include "training/bpe_trainers.h"
#include "training/unigram_trainer.h"
#include "training/wordpiece_trainer.h"

bool train_from_global_counts(const Config& config, const WordCounts& counts,
                              TrainArtifacts& artifacts, std::string& err) {
  // Emptied first, so no result of an earlier run survives in the artifacts.
  artifacts.vocab.clear();
  artifacts.merges.clear();
  artifacts.scores.clear();
  artifacts.has_merges = false;
  if (counts.empty()) {
    err = "global counts are empty";
    return false;
  }
  switch (config.trainer) {
    case TrainerKind::byte_bpe: return train_backend_byte_bpe(config, counts, artifacts, err);
    case TrainerKind::bpe: return train_backend_bpe(config, counts, artifacts, err);
    case TrainerKind::wordpiece: return train_backend_wordpiece(config, counts, artifacts, err);
    case TrainerKind::unigram: return train_backend_unigram(config, counts, artifacts, err);
  }
  err = "unsupported trainer type";
  return false;
}

bool train_from_global_counts(const Config& config, WordCounts&& counts,
                              TrainArtifacts& artifacts, std::string& err) {
  // Owned locally, so the table is freed by the time this call returns, whichever branch runs.
  WordCounts table = std::move(counts);
  // An empty table falls through so that the other overload reports "global counts are empty".
  if (!table.empty() &&
      (config.trainer == TrainerKind::byte_bpe || config.trainer == TrainerKind::bpe)) {
    artifacts.vocab.clear();
    artifacts.merges.clear();
    artifacts.scores.clear();
    artifacts.has_merges = false;
    return config.trainer == TrainerKind::byte_bpe
               ? train_backend_byte_bpe_releasing(config, table, artifacts, err)
               : train_backend_bpe_releasing(config, table, artifacts, err);
  }
  return train_from_global_counts(config, table, artifacts, err);
}

uint64_t least_count_trained(const Config& config) {
  switch (config.trainer) {
    case TrainerKind::byte_bpe:
    case TrainerKind::wordpiece:
    case TrainerKind::unigram: return config.min_freq;
    // bpe and any unknown kind: no word is dropped before training.
    default: return 0;
  }
}
