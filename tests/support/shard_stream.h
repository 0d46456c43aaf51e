#pragma once
// Reading shard folders back in tests: the ids of every shard, in index order.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tokenize/shard_files.h"

namespace vornix_test {

// The ids of one shard file of `dtype_bytes` (a trailing part of an element is ignored).
inline std::vector<uint32_t> shard_ids(const std::string& path, uint32_t dtype_bytes) {
  const std::string bytes = read_file(path);
  std::vector<uint32_t> ids;
  for (size_t i = 0; i + dtype_bytes <= bytes.size(); i += dtype_bytes) {
    uint32_t id = 0;
    for (uint32_t b = 0; b < dtype_bytes; ++b) {
      id |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    }
    ids.push_back(id);
  }
  return ids;
}

// The whole stream of a shard folder: every shard file in index order.
inline std::vector<uint32_t> shard_stream(const std::filesystem::path& dir, uint32_t dtype_bytes) {
  std::vector<vornix::tokenize::ShardFile> files;
  std::string err;
  if (!vornix::tokenize::list_shard_files(dir, files, err)) return {};
  std::vector<uint32_t> all;
  for (const auto& f : files) {
    const std::vector<uint32_t> ids = shard_ids(f.path.string(), dtype_bytes);
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return all;
}

// The bare names of the shard files of `dir`, in index order.
inline std::vector<std::string> shard_names(const std::filesystem::path& dir) {
  std::vector<vornix::tokenize::ShardFile> files;
  std::string err;
  std::vector<std::string> names;
  if (!vornix::tokenize::list_shard_files(dir, files, err)) return names;
  for (const auto& f : files) names.push_back(f.path.filename().string());
  return names;
}

}  // namespace vornix_test
