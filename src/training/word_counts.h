#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// The global word counts handed from the training job to the trainers: word
// text (as the counting cut it) to corpus count. Its walk order means nothing.
using WordCounts = std::unordered_map<std::string, uint64_t>;
