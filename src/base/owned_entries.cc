/*
 * check_owned_entry looks at one path with lstat, so a link at the path is reported instead of
 * followed. check_owned_files lists a folder, keeps the names the caller's predicate accepts, and
 * checks each one in sorted order, stopping at the first failure.
 */
#include "base/owned_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

bool check_owned_entry(const std::string& path, OwnedEntry kind, std::string& err) {
  struct stat info {};
  // lstat does not follow a final link; ENOENT or ENOTDIR mean nothing stands at the path, which
  // passes.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    err = "failed to examine job folder entry: " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool is_file = kind == OwnedEntry::file;
  // This is tested before the type checks, so a link to a regular file is still refused.
  if (S_ISLNK(info.st_mode)) {
    err = std::string("symbolic link in place of a job ") + (is_file ? "file" : "folder") +
          ", not followed: " + path;
    return false;
  }
  if (is_file && !S_ISREG(info.st_mode)) {
    err = "not a regular file in place of a job file: " + path;
    return false;
  }
  if (!is_file && !S_ISDIR(info.st_mode)) {
    err = "not a folder in place of a job folder: " + path;
    return false;
  }
  return true;
}

bool check_owned_files(const std::string& folder,
                       const std::function<bool(std::string_view name)>& is_owned,
                       std::string& err) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Any other open error leaves ec set, so the loop never runs and the listing failure below
  // reports it.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return true;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_owned(name)) names.push_back(name);
  }
  if (ec) {
    err = "failed to list job folder: " + folder + ": " + ec.message();
    return false;
  }
  // Sorting makes the reported failure the first in name order rather than in listing order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!check_owned_entry((fs::path(folder) / name).string(), OwnedEntry::file, err)) return false;
  }
  return true;
}
