/*
 * Builds chunk file names and the paths of chunks and the manifest inside a folder, and parses
 * names back so that only the exact output of chunk_file_name is accepted.
 */
#include "train/chunk_names.h"

#include <charconv>

#include "base/config.h"

namespace {

constexpr std::string_view kPrefix = "chunk_";
constexpr std::string_view kSuffix = ".cbk";
constexpr size_t kMinDigits = 8;

}  // namespace

std::string chunk_file_name(uint64_t id) {
  char digits[24];
  // 24 characters hold the 20 decimal digits of any uint64_t.
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  std::string name(kPrefix);
  // Pads to eight digits: id 7 gives one digit and seven leading zeros, "chunk_00000007.cbk".
  if (length < kMinDigits) name.append(kMinDigits - length, '0');
  name.append(digits, length);
  name.append(kSuffix);
  return name;
}

bool parse_chunk_file_name(std::string_view name, uint64_t& id) {
  // The shortest valid name is prefix, eight digits and suffix, so "chunk_7.cbk" fails here.
  if (name.size() < kPrefix.size() + kMinDigits + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Padding only fills up to eight digits; a longer number has no leading 0.
  if (digits.size() > kMinDigits && digits.front() == '0') return false;
  uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A run of digits past uint64_t's range fails here, leaving `id` unchanged.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return false;
  id = value;
  return true;
}

std::string chunk_path_for_id(const Config& config, uint64_t id) {
  return config.chunk_dir + "/" + chunk_file_name(id);
}

std::string chunk_manifest_path(const std::string& chunk_dir) {
  return chunk_dir + "/" + std::string(kChunkManifestName);
}
