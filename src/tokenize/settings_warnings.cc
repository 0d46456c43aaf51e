/*
 * Collects warnings for settings the job keeps as given: a nonzero max_docs and a min_chars above
 * a nonzero max_chars, each text naming the settings through setting_text with the names passed
 * in.
 */
#include "tokenize/settings_warnings.h"

namespace vornix::tokenize {

std::vector<std::string> tokenize_settings_warnings(const Args& args, SettingNames names) {
  std::vector<std::string> warnings;
  if (args.max_docs != 0) {
    warnings.push_back(setting_text(names, "--max-docs", "max_docs", std::to_string(args.max_docs)) +
                       " is not applied: every document is tokenized (the setting is kept for "
                       "compatibility only and should be 0)");
  }
  const std::string bounds = document_bounds_warning(args.min_chars, args.max_chars, names);
  if (!bounds.empty()) warnings.push_back(bounds);
  return warnings;
}

std::string document_bounds_warning(uint64_t min_chars, uint64_t max_chars, SettingNames names) {
  // max_chars 0 means no cut, so it never conflicts: min 100 with max 50 warns, min 100 with max 0
  // does not.
  if (max_chars == 0 || min_chars <= max_chars) return "";
  const std::string min = std::to_string(min_chars);
  const std::string max = std::to_string(max_chars);
  return setting_text(names, "--min-chars", "min_chars", min) + " is above " +
         setting_text(names, "--max-chars", "max_chars", max) + ": documents under " + min +
         " code points are skipped and every other one is cut to its first " + max;
}

}  // namespace vornix::tokenize
