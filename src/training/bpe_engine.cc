#include "training/bpe_engine.h"

std::vector<Word> build_words(const WordCounts&, const CodepointIds&, uint64_t) { return {}; }

void train_bpe(std::vector<Word>&, std::vector<std::string>&, std::vector<std::string>&, uint64_t,
               uint64_t, uint64_t, const std::vector<std::string>&) {}
