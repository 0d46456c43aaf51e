#pragma once

#include <string>

#include "tokenizer/train_artifacts.h"
#include "training/word_counts.h"

struct Config;

// Trains a Unigram vocabulary on the words of `counts` counted at least
// min_freq times: the special tokens (unk_token among them) first with score
// -100, then every character of those words, then the longer pieces, each
// with the natural log of its share of the kept pieces (always finite). The
// result is the same for any walk order of `counts`. Fails, leaving `out`
// untouched, with unigram_settings_fault (training/trainer_settings.h), "no
// words survived min_freq for unigram" or "failed to build unigram seed
// vocabulary".
bool train_backend_unigram(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                           std::string& err);
