#pragma once
// The folders and files of a tokenization run's output folder. Every name
// inside `out_dir` is made here.

#include <filesystem>
#include <string>
#include <vector>

#include "input/input_paths.h"

namespace vornix::tokenize {

inline constexpr const char* kShardFolder = "shards";
inline constexpr const char* kCacheFolder = "cache";
inline constexpr const char* kCompletedListName = "completed.list";
inline constexpr const char* kRemoteInputsFolder = "remote_inputs";
inline constexpr const char* kMetaJsonName = "meta.json";

struct OutputPaths {
  std::filesystem::path out_dir;            // as set
  std::filesystem::path shard_dir;          // out_dir/shards
  std::filesystem::path cache_dir;          // out_dir/cache; FileRun spills here
  std::filesystem::path completed_list;     // out_dir/cache/completed.list
  std::filesystem::path remote_inputs_dir;  // out_dir/cache/remote_inputs
  std::filesystem::path meta_json;          // out_dir/meta.json
};

OutputPaths make_output_paths(const std::string& out_dir);

// Checks, before the folder is changed, that no name the run keeps inside
// `out_dir` ("shards", "cache", "cache/remote_inputs", the shard files,
// the completion list, "meta.json" and their temporaries) is a symbolic
// link or of the wrong kind; fails with a message naming the first (see
// base/owned_entries.h). `out_dir` itself is the user's and is followed.
bool check_output_entries(const OutputPaths& paths, std::string& err);

// "<named_by> and out_dir/<name> name the same file: " + the input's path,
// for the first of `inputs` that is one file (base/file_identity.h) with a
// file the run keeps in `out_dir` and removes, cuts or rewrites:
// "meta.json", the lock file "vornix.lock", a shard, the completion list,
// or a temporary of "meta.json" or of the list. Empty when there is none.
std::string input_over_output_fault(const OutputPaths& paths, const std::vector<NamedPath>& inputs);

// glob_reach_fault of `data_glob` over the files the run keeps in out_dir
// ("meta.json", "vornix.lock", a shard, the completion list). Empty for
// an empty pattern.
std::string glob_over_output_fault(const OutputPaths& paths, const std::string& data_glob);

// "cache/completed.list": the list's place relative to out_dir.
std::string completed_list_relative();

}  // namespace vornix::tokenize
