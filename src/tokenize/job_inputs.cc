/*
 * Fills the input settings from the command line, falling back to the ".env" file for the values
 * that are empty, and turns the resolved input sources into numbered file tasks.
 */
#include "tokenize/job_inputs.h"

#include "input/env_file.h"

namespace vornix::tokenize {

bool complete_input_settings(const Args& settings, InputSettings& inputs, std::string& err) {
  EnvFile file = read_env_settings(settings.env_file);
  const auto& env = file.values;
  inputs.data_glob = settings.data_glob;
  inputs.data_list = settings.data_list;
  inputs.env_warnings.clear();
  for (EnvWarning& warning : file.warnings) inputs.env_warnings.push_back(std::move(warning.text));
  // A value is taken from ".env" only while the setting is still empty, so explicit arguments win
  // and the first key that fills a setting wins.
  auto take = [&env](const char* key, std::string& value) {
    const auto it = env.find(key);
    if (value.empty() && it != env.end()) value = it->second;
  };
  take("DATA_PATH", inputs.data_glob);
  take("DATA_LIST", inputs.data_list);
  // DATA_URL_LIST applies only when neither the argument nor DATA_LIST filled the list.
  take("DATA_URL_LIST", inputs.data_list);
  if (settings.input_entries.empty() && inputs.data_glob.empty() && inputs.data_list.empty()) {
    err = "DATA_PATH / DATA_LIST is missing. Set it in .env or pass --data-glob/--data-list.";
    return false;
  }
  return true;
}

std::string input_mode(const Args& settings, const InputSettings& inputs) {
  if (!settings.input_entries.empty()) return "python-list";
  return inputs.data_list.empty() ? "glob" : "list";
}

std::vector<FileTask> make_file_tasks(const std::vector<InputSource>& sources) {
  std::vector<FileTask> tasks;
  tasks.reserve(sources.size());
  for (const InputSource& s : sources) {
    FileTask t;
    // The index is the position before the push, so the tasks are numbered 0, 1, 2, … in source
    // order.
    t.index = tasks.size();
    t.id = s.id;
    t.local_path = s.local_path;
    t.key = s.key;
    t.size = s.size;
    t.mtime = s.mtime;
    t.download_folder = s.download_folder;
    tasks.push_back(std::move(t));
  }
  return tasks;
}

}  // namespace vornix::tokenize
