/*
 * Merges env-file keys and options into one Config. The env path is taken from argv before any
 * option is parsed, and warnings about the merged result are appended only after parsing succeeds.
 */
#include "train/train_front_end.h"

#include <utility>

#include "input/env_file.h"
#include "train/env_overrides.h"
#include "train/train_command_line.h"
#include "train/train_settings_warnings.h"

bool load_train_settings(int argc, const char* const* argv, Config& config, std::string& err,
                         bool& help, std::vector<std::string>& warnings) {
  help = false;
  warnings.clear();
  const char* named = find_env_path_arg(argc, argv);
  const std::string env_path = named != nullptr ? std::string(named) : config.env_path;
  if (named != nullptr) {
    if (!env_file_opens(env_path)) {
      // A help request still gets its help.
      Config scratch = config;
      std::string ignored;
      // This parse on a copy only probes for a help request; its changes and its error are
      // discarded, so config stays untouched on this failure.
      if (!parse_train_args(argc, argv, scratch, ignored, help) && help) return false;
      err = "failed to open env file: " + env_path;
      return false;
    }
  }
  apply_env_overrides(config, read_env_settings(env_path), warnings);
  if (!parse_train_args(argc, argv, config, err, help)) return false;
  for (std::string& warning : train_settings_warnings(config, SettingNames::options)) {
    warnings.push_back(std::move(warning));
  }
  return true;
}
