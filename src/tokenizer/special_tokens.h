#pragma once

#include <string>
#include <vector>

struct Config;

// The configured special tokens in order, then `unk_token` when no entry
// equals it byte for byte. Every trained vocabulary begins with this list.
std::vector<std::string> make_special_tokens(const Config& config);
