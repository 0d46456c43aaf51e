/*
 * Builds the special-token list from the configuration.
 */
#include "tokenizer/special_tokens.h"

#include <algorithm>

#include "base/config.h"

std::vector<std::string> make_special_tokens(const Config& config) {
  std::vector<std::string> tokens = config.special_tokens;
  // Appended only when absent, so "<unk>" never appears twice.
  if (std::find(tokens.begin(), tokens.end(), config.unk_token) == tokens.end()) {
    tokens.push_back(config.unk_token);
  }
  return tokens;
}
