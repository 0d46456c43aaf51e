#include "train/train_inputs.h"

#include <filesystem>

#include "base/config.h"
#include "input/input_paths.h"
#include "train/output_collisions.h"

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
  // The resolution only looks at the local inputs: an output over one of
  // them, or one that is the run's own file, is refused before any is read
  // and before the web inputs are downloaded.
  const LocalInputsCheck check = [&config](const std::vector<InputSource>& local) {
    const std::vector<NamedPath> inputs =
        resolved_input_paths(local, config.input_entries, config.data_list);
    const std::string fault = output_over_input_fault(config, inputs);
    return fault.empty() ? input_over_chunk_folder_fault(config, inputs) : fault;
  };
  if (!resolve_input_sources(config.input_entries, config.data_glob, config.data_list,
                             remote_cache_dir(config.chunk_dir), sources, err, -1, check)) {
    return false;
  }
  if (sources.empty()) {
    err = no_input_files_message(config.input_entries, config.data_glob, config.data_list);
    return false;
  }
  return true;
}
