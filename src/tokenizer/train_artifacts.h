#pragma once

#include <string>
#include <vector>

// The result of one trainer run, which the tokenizer-file writers consume.
struct TrainArtifacts {
  std::vector<std::string> vocab;   // token texts; id = position; special tokens first
  std::vector<std::string> merges;  // "left right", in merge order (BPE trainers only)
  std::vector<double> scores;       // one per vocab entry
  bool has_merges = false;          // set by the two BPE trainers
};
