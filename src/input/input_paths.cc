/*
 * Lists the local files that a job's input settings name, both before and after the inputs are
 * resolved. It also checks a data glob against the files a job will keep. Both lists follow the
 * precedence that resolve_input_sources uses: entries, else the list file, else the glob.
 */
#include "input/input_paths.h"

#include <filesystem>

#include "input/glob.h"
#include "input/input_entry.h"

std::string local_entry_path(const std::string& entry) {
  if (is_remote_http_url(entry)) return "";
  if (!is_file_url(entry)) return entry;
  // A file URL of another host yields empty, so it is left out of the lists rather than read as a
  // local path.
  return file_url_host_is_local(entry) ? file_url_to_path(entry) : "";
}

std::vector<NamedPath> named_input_paths(const std::vector<std::string>& entries,
                                         const std::string& data_list) {
  std::vector<NamedPath> named;
  for (const std::string& entry : entries) {
    const std::string path = local_entry_path(entry);
    if (!path.empty()) named.push_back({"input_entries", path});
  }
  if (entries.empty() && !data_list.empty()) {
    const std::string path = local_entry_path(data_list);
    if (!path.empty()) named.push_back({"data_list", path});
  }
  return named;
}

std::vector<NamedPath> resolved_input_paths(const std::vector<InputSource>& sources,
                                            const std::vector<std::string>& entries,
                                            const std::string& data_list) {
  const char* named_by = !entries.empty()     ? "input_entries"
                         : !data_list.empty() ? "an input in data_list"
                                              : "data_glob";
  std::vector<NamedPath> named;
  for (const InputSource& source : sources) {
    // Downloads are skipped; every local source gets the one setting chosen above.
    if (!source.is_remote) named.push_back({named_by, source.local_path});
  }
  return named;
}

std::string glob_reach_fault(const std::string& pattern, const std::string& setting,
                             const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string file = (std::filesystem::path(folder) / name).string();
    // Only the first file the pattern would reach is reported.
    if (glob_would_find(pattern, file)) {
      return "data_glob reaches into " + setting + ": the pattern " + pattern + " matches " + file +
             "; set " + setting + " outside the pattern's folder or narrow the pattern";
    }
  }
  return "";
}
