#include "tokenize/output_layout.h"

namespace vornix::tokenize {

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

std::string completed_list_relative() {
  return std::string(kCacheFolder) + "/" + kCompletedListName;
}

}  // namespace vornix::tokenize
