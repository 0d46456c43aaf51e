#include "tokenize/output_layout.h"

#include <cstdint>
#include <string_view>

#include "base/owned_entries.h"
#include "tokenize/shard_files.h"
#include "tokenizer/file_write.h"

namespace vornix::tokenize {

namespace {

// Names a temporary of `target` (a bare file name) as OutputFile makes it.
auto temporary_of(std::string_view target) {
  return [target](std::string_view name) {
    std::string of;
    return parse_output_temp_name(name, of) && of == target;
  };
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

bool check_output_entries(const OutputPaths& p, std::string& err) {
  const auto is_shard = [](std::string_view name) {
    uint64_t index = 0;
    return parse_shard_file_name(name, index);
  };
  return check_owned_entry(p.meta_json.string(), OwnedEntry::file, err) &&
         check_owned_files(p.out_dir.string(), temporary_of(kMetaJsonName), err) &&
         check_owned_entry(p.shard_dir.string(), OwnedEntry::folder, err) &&
         check_owned_files(p.shard_dir.string(), is_shard, err) &&
         check_owned_entry(p.cache_dir.string(), OwnedEntry::folder, err) &&
         check_owned_entry(p.completed_list.string(), OwnedEntry::file, err) &&
         check_owned_files(p.cache_dir.string(), temporary_of(kCompletedListName), err) &&
         check_owned_entry(p.remote_inputs_dir.string(), OwnedEntry::folder, err);
}

std::string completed_list_relative() {
  return std::string(kCacheFolder) + "/" + kCompletedListName;
}

}  // namespace vornix::tokenize
