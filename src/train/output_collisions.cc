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

// Where a link at `path` leads, followed as the writer will find it once an
// earlier output has made its target: a link whose target does not exist
// yet still names that target. At most 40 links, as the system allows.
std::filesystem::path link_end(std::filesystem::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec) || ec) break;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The path with "." and ".." and the links of its existing part resolved,
// as the writer will reach it; the path as given when that fails.
std::string resolved(const std::string& path) {
  std::error_code ec;
  // Made absolute first, so that a path whose first folder is missing still
  // compares with the same path spelled from ".".
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  const std::filesystem::path end = link_end(absolute);
  const std::filesystem::path full = std::filesystem::weakly_canonical(end, ec);
  return ec ? end.lexically_normal().string() : full.string();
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
