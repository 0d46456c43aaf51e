#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tokenizer/train_artifacts.h"
#include "training/word_counts.h"

struct Config;

// The id of `text` in `symbols`: its existing position when `index` holds
// it, else the position at which it is appended (and entered in `index`).
int32_t ensure_symbol(const std::string& text, std::unordered_map<std::string, int32_t>& index,
                      std::vector<std::string>& symbols);

// Trains a WordPiece vocabulary on the words of `counts` counted at least
// min_freq times. Words start as their characters, every one but the first
// behind wordpiece_continuing_prefix; then the adjacent pair with the best
// score (pair count / (left count * right count)), then the larger pair
// count, then the smaller left text and right text in byte order, is merged
// again and again until the symbols reach the target size or no pair counted
// at least min_pair_freq times is left. `out` gets the special tokens, the
// starting pieces (first appearance, walking the words in byte order), and
// the merged texts in the order made, each once, scores -1.0 and no merges.
// The result does not depend on the walk order of `counts`. Requires fewer
// than 2^32 training words and 2^31 symbols; never fails, `err` is not
// touched.
bool train_backend_wordpiece(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                             std::string& err);
