/*
 * Builds the path of every entry a run keeps inside out_dir, and checks those entries and the
 * run's inputs before anything there is changed. make_output_paths derives each path from out_dir
 * alone. check_output_entries and the two fault functions build on those paths. The fault
 * functions refuse inputs or a glob pattern that reach files the run removes, cuts or rewrites.
 * The unnamed helpers decide which bare names count as a shard or as a temporary of a given
 * target.
 */
#include "tokenize/output_layout.h"

#include <cstdint>
#include <string_view>

#include "base/file_identity.h"
#include "base/folder_lock.h"
#include "base/owned_entries.h"
#include "tokenize/shard_files.h"
#include "tokenizer/file_write.h"

namespace vornix::tokenize {

namespace {

// Names a temporary of `target` (a bare file name) as OutputFile makes it.
auto temporary_of(std::string_view target) {
  // The predicate keeps only a view of `target`; each caller here passes one of the header's
  // constant names, so the viewed text lives for the whole program.
  return [target](std::string_view name) {
    std::string of;
    return parse_output_temp_name(name, of) && of == target;
  };
}

bool is_shard(std::string_view name) {
  // The parsed index is thrown away; only whether the name parses as a shard file name matters.
  uint64_t index = 0;
  return parse_shard_file_name(name, index);
}

}  // namespace

OutputPaths make_output_paths(const std::string& out_dir) {
  OutputPaths p;
  p.out_dir = out_dir;
  p.shard_dir = p.out_dir / kShardFolder;
  p.cache_dir = p.out_dir / kCacheFolder;
  p.completed_list = p.cache_dir / kCompletedListName;
  p.remote_inputs_dir = p.cache_dir / kRemoteInputsFolder;
  p.meta_json = p.out_dir / kMetaJsonName;
  return p;
}

// The && chain stops at the first failing check, so `err` names just that entry; each folder is
// checked as an entry before the files inside it.
bool check_output_entries(const OutputPaths& p, std::string& err) {
  return check_owned_entry(p.meta_json.string(), OwnedEntry::file, err) &&
         check_owned_files(p.out_dir.string(), temporary_of(kMetaJsonName), err) &&
         check_owned_entry(p.shard_dir.string(), OwnedEntry::folder, err) &&
         check_owned_files(p.shard_dir.string(), is_shard, err) &&
         check_owned_entry(p.cache_dir.string(), OwnedEntry::folder, err) &&
         check_owned_entry(p.completed_list.string(), OwnedEntry::file, err) &&
         check_owned_files(p.cache_dir.string(), temporary_of(kCompletedListName), err) &&
         check_owned_entry(p.remote_inputs_dir.string(), OwnedEntry::folder, err);
}

std::string input_over_output_fault(const OutputPaths& p, const std::vector<NamedPath>& inputs) {
  const std::string out_dir = p.out_dir.string();
  const std::string lock = folder_lock_path(out_dir);
  // By identity first, so that a hard link of one is found too.
  const struct {
    std::string path;
    std::string name;
  } files[] = {{p.meta_json.string(), kMetaJsonName},
               {lock, kFolderLockName},
               {p.completed_list.string(), completed_list_relative()}};
  const auto meta_temporary = temporary_of(kMetaJsonName);
  const auto list_temporary = temporary_of(kCompletedListName);
  // For example, an input identical to the lock file gives "<named_by> and out_dir/vornix.lock
  // name the same file: <input path>".
  auto fault = [](const NamedPath& input, const std::string& name) {
    return input.named_by + " and out_dir/" + name + " name the same file: " + input.path;
  };
  for (const NamedPath& input : inputs) {
    for (const auto& file : files) {
      if (same_file(input.path, file.path)) return fault(input, file.name);
    }
    // After the identity checks, names directly in out_dir, shards and cache are matched by
    // pattern, so a temporary or shard is caught by its name.
    const std::string in_out = name_in_folder(input.path, out_dir);
    if (!in_out.empty() && meta_temporary(in_out)) return fault(input, in_out);
    const std::string in_shards = name_in_folder(input.path, p.shard_dir.string());
    if (!in_shards.empty() && is_shard(in_shards)) {
      return fault(input, std::string(kShardFolder) + "/" + in_shards);
    }
    const std::string in_cache = name_in_folder(input.path, p.cache_dir.string());
    if (!in_cache.empty() && list_temporary(in_cache)) {
      return fault(input, std::string(kCacheFolder) + "/" + in_cache);
    }
  }
  return "";
}

std::string glob_over_output_fault(const OutputPaths& p, const std::string& data_glob) {
  if (data_glob.empty()) return "";
  // Shard 0's file name stands for every shard in the list passed to glob_reach_fault.
  return glob_reach_fault(data_glob, "out_dir", p.out_dir.string(),
                          {kMetaJsonName, kFolderLockName,
                           std::string(kShardFolder) + "/" + shard_file_name(0),
                           completed_list_relative()});
}

std::string completed_list_relative() {
  return std::string(kCacheFolder) + "/" + kCompletedListName;
}

}  // namespace vornix::tokenize
