#pragma once
// The local files that a job's input settings name, each with the setting
// that names it: what the job must not write over, nor keep files of its
// own in.

#include <string>
#include <vector>

#include "input/input_sources.h"

struct NamedPath {
  std::string named_by;  // the setting, for messages ("input_entries", "data_list", ...)
  std::string path;      // the local file
};

// The local file an entry is read from: the entry itself, or a file URL's
// path on this machine; empty for a web URL or a file URL of another host.
std::string local_entry_path(const std::string& entry);

// Before the inputs are resolved, what the settings name directly, by the
// setting that resolve_input_sources takes: every local entry
// ("input_entries"), else the list file when it is local ("data_list").
std::vector<NamedPath> named_input_paths(const std::vector<std::string>& entries,
                                         const std::string& data_list);

// Once they are resolved, the local file of every source that is not a
// download, named by the setting that gave it: "input_entries", "an input
// in data_list" or "data_glob".
std::vector<NamedPath> resolved_input_paths(const std::vector<InputSource>& sources,
                                            const std::vector<std::string>& entries,
                                            const std::string& data_list);

// "data_glob reaches into <setting>: the pattern <pattern> matches <file>;
// set <setting> outside the pattern's folder or narrow the pattern", for
// the first of `names` (files a job keeps in `folder`, relative to it) that
// the walk of `pattern` would take in once the job has made it
// (glob_would_find): checked before the folder is made, as the files are
// not there yet. Empty when the pattern reaches none of them.
std::string glob_reach_fault(const std::string& pattern, const std::string& setting,
                             const std::string& folder, const std::vector<std::string>& names);
