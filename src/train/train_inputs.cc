#include "train/train_inputs.h"

#include <filesystem>

#include "base/config.h"

std::string remote_cache_dir(const std::string& chunk_dir) {
  return (std::filesystem::path(chunk_dir) / "remote_inputs").string();
}

std::string input_mode_name(const Config& config) {
  if (!config.input_entries.empty()) return "python-list";
  if (!config.data_list.empty()) return "list";
  return "glob";
}

bool resolve_train_inputs(const Config& config, std::vector<InputSource>& sources,
                          std::string& err) {
  sources.clear();
  if (config.input_entries.empty() && config.data_glob.empty() && config.data_list.empty()) {
    err = "DATA_PATH / DATA_LIST not set and no input was provided.";
    return false;
  }
  // An empty folder would put the chunk files at the file-system root.
  if (config.chunk_dir.empty()) {
    err = "chunk_dir is empty: set a folder for the chunk files";
    return false;
  }
  if (!resolve_input_sources(config.input_entries, config.data_glob, config.data_list,
                             remote_cache_dir(config.chunk_dir), sources, err)) {
    return false;
  }
  if (sources.empty()) {
    err = no_input_files_message(config.input_entries, config.data_glob, config.data_list);
    return false;
  }
  return true;
}
