/*
 * Builds warning texts for settings applied as given: special tokens with a blank at either end,
 * and a trained vocabulary larger than vocab_size.
 */
#include "train/train_settings_warnings.h"

#include <cctype>

#include "base/config.h"

namespace {

// The cast keeps bytes above 0x7F from reaching std::isspace as negative values.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<std::string> train_settings_warnings(const Config& config, SettingNames names) {
  std::vector<std::string> warnings;
  const bool options = names == SettingNames::options;
  for (const std::string& token : config.special_tokens) {
    if (token.empty()) continue;
    const bool front = is_blank(token.front());
    // A token that is blank at both ends yields one warning, worded "begins"; the empty check
    // above makes front() and back() valid.
    if (!front && !is_blank(token.back())) continue;
    warnings.push_back(std::string(options ? "--special-tokens gives" : "special_tokens holds") +
                       " the token \"" + token + "\", which " + (front ? "begins" : "ends") +
                       " with a blank that stays part of the token" +
                       (options ? ": write the list without blanks around its commas" : ""));
  }
  return warnings;
}

std::string vocab_size_warning(const Config& config, uint64_t reached) {
  // Equal sizes give no warning.
  if (reached <= config.vocab_size) return "";
  return "vocab_size " + std::to_string(config.vocab_size) + " is below the smallest vocabulary the " +
         trainer_kind_to_string(config.trainer) +
         " trainer makes of this corpus (its alphabet and the special tokens): the tokenizer holds " +
         std::to_string(reached) + " tokens";
}
