#include "base/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where a link at `path` leads, followed as the writer will find it once an
// earlier output has made its target: a link whose target does not exist
// yet still names that target. At most 40 links, as the system allows.
fs::path link_end(fs::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec) || ec) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

std::string resolved_path(const std::string& path) {
  std::error_code ec;
  // Made absolute first, so that a path whose first folder is missing still
  // compares with the same path spelled from ".".
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  const fs::path end = link_end(absolute);
  const fs::path full = fs::weakly_canonical(end, ec);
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
  return resolved_path(a) == resolved_path(b);
}

std::string name_in_folder(const std::string& path, const std::string& folder) {
  const fs::path file = resolved_path(path);
  if (!file.has_filename()) return "";
  const std::string parent = file.parent_path().string();
  const std::string dir = folder.empty() ? "." : folder;  // the working folder
  struct stat sp {}, sf {};
  const bool parent_exists = ::stat(parent.c_str(), &sp) == 0 && S_ISDIR(sp.st_mode);
  const bool folder_exists = ::stat(dir.c_str(), &sf) == 0 && S_ISDIR(sf.st_mode);
  const bool same = parent_exists && folder_exists
                        ? sp.st_dev == sf.st_dev && sp.st_ino == sf.st_ino
                        : parent == resolved_path(dir);
  return same ? file.filename().string() : "";
}
