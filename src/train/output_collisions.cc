#include "train/output_collisions.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/config.h"

namespace {

struct Output {
  const char* setting;
  const std::string* path;
};

// The path with "." and ".." and the links of its existing part resolved,
// as the writer will reach it; the path as given when that fails.
std::string resolved(const std::string& path) {
  std::error_code ec;
  // Made absolute first, so that a path whose first folder is missing still
  // compares with the same path spelled from ".".
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  const std::filesystem::path full = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : full.string();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) {
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    return S_ISREG(sa.st_mode);
  }
  return resolved(a) == resolved(b);
}

}  // namespace

std::string output_collision_fault(const Config& config) {
  std::vector<Output> outputs = {{"output_json", &config.output_json}};
  if (config.write_vocab) outputs.push_back({"output_vocab", &config.output_vocab});
  const bool has_merges = config.trainer == TrainerKind::byte_bpe || config.trainer == TrainerKind::bpe;
  if (config.write_merges && has_merges) outputs.push_back({"output_merges", &config.output_merges});
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (same_file(*outputs[i].path, *outputs[j].path)) {
        return std::string(outputs[i].setting) + " and " + outputs[j].setting +
               " name the same file: " + *outputs[i].path;
      }
    }
  }
  return "";
}
