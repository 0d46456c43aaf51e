/*
 * Makes and reads shard file names, chooses the element width, encodes ids as shard bytes and
 * lists the shard files of a folder. The path listing follows links through std::filesystem, while
 * the held-folder listing stats each name through the folder's descriptor without following them.
 * Both end in sort_shard_files, which refuses two names that parse to one index.
 */
#include "tokenize/shard_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>
#include <cstdio>
#include <system_error>

namespace vornix::tokenize {

namespace {
constexpr std::string_view kPrefix = "train_";
constexpr std::string_view kSuffix = ".bin";
}  // namespace

std::string shard_file_name(uint64_t index) {
  char digits[32];
  // At least six digits: 42 gives "000042", 1234567 stays "1234567"; 32 bytes hold any 64-bit
  // value.
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(index));
  return std::string(kPrefix) + digits + std::string(kSuffix);
}

bool parse_shard_file_name(std::string_view name, uint64_t& index) {
  // At least one digit is required, so "train_.bin" is refused.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // value * 10 + digit stays at most kMaxShardIndex exactly when value is at most
    // (kMaxShardIndex - digit) / 10, so UINT64_MAX itself never parses and index + 1 always
    // exists.
    if (value > (kMaxShardIndex - digit) / 10) return false;
    value = value * 10 + digit;
  }
  index = value;
  return true;
}

uint32_t shard_dtype_bytes(uint64_t id_limit, int64_t bos_id, int64_t eos_id) {
  // id_limit 65536 gives largest 65535 and 2 bytes; 65537 gives 4; bos or eos of -1 never widens.
  const uint64_t largest_id = id_limit == 0 ? 0 : id_limit - 1;
  const bool wide = largest_id > 65535 || bos_id > 65535 || eos_id > 65535;
  return wide ? 4 : 2;
}

std::string shard_dtype_name(uint32_t dtype_bytes) {
  return dtype_bytes == 4 ? "uint32" : "uint16";
}

bool append_shard_elements(const uint32_t* ids, size_t n, uint32_t dtype_bytes, std::string& out,
                           std::string& err) {
  if (dtype_bytes != 2 && dtype_bytes != 4) {
    err = "unsupported dtype bytes";
    return false;
  }
  if (dtype_bytes == 2) {
    // The range test first, as one pass without an early exit, so that a
    // refused call writes nothing and both loops vectorize.
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, ids[i]);
    if (largest > 65535) {
      err = "token id overflow for uint16 shards";
      return false;
    }
  }
  const size_t start = out.size();
  // Grown only after the checks, so a refused call leaves out as it was.
  out.resize(start + n * dtype_bytes);
  char* p = out.data() + start;
  // On little-endian hosts the ids are copied as bytes: one memcpy at 4 bytes, or each id narrowed
  // to 16 bits after the range test passed.
  if constexpr (std::endian::native == std::endian::little) {
    if (dtype_bytes == 4) {
      std::memcpy(p, ids, n * 4);
    } else {
      for (size_t i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(ids[i]);
        std::memcpy(p + 2 * i, &v, 2);
      }
    }
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    // Writes the low byte first, the same little-endian layout: 0x1234 at 2 bytes becomes 0x34
    // then 0x12.
    for (uint32_t b = 0; b < dtype_bytes; ++b) *p++ = static_cast<char>(ids[i] >> (8 * b));
  }
  return true;
}

bool list_shard_files(const std::filesystem::path& dir, std::vector<ShardFile>& files,
                      std::string& err) {
  namespace fs = std::filesystem;
  files.clear();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  const fs::directory_iterator end;
  // increment(ec) ends the loop on an error, which is reported after it.
  for (; !ec && it != end; it.increment(ec)) {
    ShardFile file;
    if (!parse_shard_file_name(it->path().filename().string(), file.index)) continue;
    file.path = it->path();
    std::error_code stat_ec;
    const fs::file_status status = fs::status(file.path, stat_ec);
    // A file removed between listing and stat is skipped rather than failed.
    if (stat_ec && stat_ec != std::errc::no_such_file_or_directory) {
      err = "failed to stat shard: " + file.path.string();
      return false;
    }
    // status follows links, so a link to a regular file is listed under the link's own path.
    if (stat_ec || !fs::is_regular_file(status)) continue;
    file.size = fs::file_size(file.path, stat_ec);
    if (stat_ec) {
      err = "failed to stat shard: " + file.path.string();
      return false;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    err = "failed to list shard dir: " + dir.string();
    return false;
  }
  return sort_shard_files(files, err);
}

bool sort_shard_files(std::vector<ShardFile>& files, std::string& err) {
  std::sort(files.begin(), files.end(),
            [](const ShardFile& a, const ShardFile& b) { return a.index < b.index; });
  for (size_t i = 1; i < files.size(); ++i) {
    // Sorting puts equal indices side by side, e.g. train_7.bin and train_000007.bin both at 7.
    if (files[i].index == files[i - 1].index) {
      err = "shard index used by two files: " + files[i - 1].path.string() + " and " +
            files[i].path.string();
      return false;
    }
  }
  return true;
}

bool list_shard_files(const HeldFolder& dir, std::vector<ShardFile>& files, std::string& err) {
  files.clear();
  std::vector<std::string> names;
  if (!list_held_folder(dir, names, err)) return false;
  for (const std::string& name : names) {
    ShardFile file;
    if (!parse_shard_file_name(name, file.index)) continue;
    file.path = std::filesystem::path(dir.path) / name;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW reports a link as itself; a name gone meanwhile is skipped.
    if (::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      err = "failed to stat shard: " + file.path.string();
      return false;
    }
    // A link is refused outright, unlike other non-regular entries, which are only skipped.
    if (S_ISLNK(info.st_mode)) {
      err = "symbolic link in place of a job file, not followed: " + file.path.string();
      return false;
    }
    if (!S_ISREG(info.st_mode)) continue;
    file.size = static_cast<uint64_t>(info.st_size);
    files.push_back(std::move(file));
  }
  return sort_shard_files(files, err);
}

}  // namespace vornix::tokenize
