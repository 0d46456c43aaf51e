#pragma once
// The word counts of one counting batch: word bytes to a 32-bit count. A
// batch's table is cut to its most frequent words, stored as one chunk file
// and later summed into the run's WordCounts (training/word_counts.h).

#include <cstdint>
#include <string>
#include <unordered_map>

using ChunkCounts = std::unordered_map<std::string, uint32_t>;
