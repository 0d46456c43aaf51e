#pragma once
// The shard files: "train_" + index (decimal, zero-padded to six digits) +
// ".bin" in the shard folder, each a flat run of little-endian ids of one
// width (2 or 4 bytes), no header. Every name is made and read here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/held_folder.h"

namespace vornix::tokenize {

// The largest index a shard may have. Larger indices cannot be parsed, so
// that a resumed run always has a next index to rotate to.
inline constexpr uint64_t kMaxShardIndex = UINT64_MAX - 1;

// "train_000042.bin"; seven or more digits when the index needs them.
std::string shard_file_name(uint64_t index);

// True for "train_" + one or more decimal digits + ".bin" whose value is at
// most kMaxShardIndex, with `index` set (train_7.bin and train_000007.bin
// both give 7). No sign, blank or other character is taken.
bool parse_shard_file_name(std::string_view name, uint64_t& index);

// Element width for a run whose ids are below `id_limit` (the encoder's
// largest id plus one) and which frames documents with `bos_id` / `eos_id`
// (-1: none): 4 when any of them exceeds 65535, else 2.
uint32_t shard_dtype_bytes(uint64_t id_limit, int64_t bos_id, int64_t eos_id);
// "uint16" for 2, "uint32" for 4.
std::string shard_dtype_name(uint32_t dtype_bytes);

// Appends `n` ids to `out` as shard elements of `dtype_bytes`. Fails with
// "token id overflow for uint16 shards" when a 2-byte element cannot hold an
// id, or "unsupported dtype bytes"; `out` is then as it was.
bool append_shard_elements(const uint32_t* ids, size_t n, uint32_t dtype_bytes, std::string& out,
                           std::string& err);

struct ShardFile {
  uint64_t index = 0;
  std::filesystem::path path;
  uint64_t size = 0;  // bytes
};

// The shard files of `dir` (regular files, links followed, no subfolders)
// sorted by index; other names are left out. Fails with "failed to list
// shard dir: " + dir, "failed to stat shard: " + path, or "shard index used
// by two files: " + path + " and " + path (train_7.bin beside train_000007.bin).
bool list_shard_files(const std::filesystem::path& dir, std::vector<ShardFile>& files,
                      std::string& err);

// The same through the held folder `dir`, without following any name: a
// link named as a shard fails with "symbolic link in place of a job file,
// not followed: " + path.
bool list_shard_files(const HeldFolder& dir, std::vector<ShardFile>& files, std::string& err);

// Sorts `files` by index; fails on an index used by two files (as above).
bool sort_shard_files(std::vector<ShardFile>& files, std::string& err);

}  // namespace vornix::tokenize
