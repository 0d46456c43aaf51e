#pragma once
// Handing the merged word counts to the trainer that the settings select.

#include <string>

#include "tokenizer/train_artifacts.h"
#include "training/word_counts.h"

struct Config;

// Empties `artifacts`, then trains with the back end of config.trainer and
// returns its result (the trainer fills `err` when it fails). False with
// "global counts are empty" for an empty table and "unsupported trainer
// type" for a trainer value outside the four kinds.
bool train_from_global_counts(const Config& config, const WordCounts& counts,
                              TrainArtifacts& artifacts, std::string& err);

// The same, taking the table over: the BPE trainers free it as soon as they
// have built their words from it, the others when they return; it is left
// empty either way.
bool train_from_global_counts(const Config& config, WordCounts&& counts,
                              TrainArtifacts& artifacts, std::string& err);

// The smallest count of a word that the selected trainer reads: min_freq for
// byte_bpe, wordpiece and unigram, which pass over rarer words; 0 for bpe,
// whose alphabet takes in every word, and for an unknown trainer. Dropping
// rarer words before training changes nothing but memory and time, as long
// as some word is left.
uint64_t least_count_trained(const Config& config);
