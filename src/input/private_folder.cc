/*
 * Creates or checks a cache folder that only the current user can change, and tests whether a
 * folder entry is a regular file owned by that user; both look at entries with lstat or
 * AT_SYMLINK_NOFOLLOW, so a symbolic link is judged itself, not its target.
 */
#include "input/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool ensure_private_folder(const std::string& dir, std::string& err) {
  // EEXIST is accepted, so an existing entry of any kind goes on to the checks below.
  if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
    err = "failed to create remote cache dir: " + dir;
    return false;
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    err = "failed to create remote cache dir: " + dir;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    err = "remote cache dir is a symbolic link: " + dir;
  } else if (!S_ISDIR(st.st_mode)) {
    err = "remote cache dir is not a folder: " + dir;
  } else if (st.st_uid != ::geteuid()) {
    err = "remote cache dir belongs to another user: " + dir;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    err = "remote cache dir is writable by other users: " + dir;
  } else {
    return true;
  }
  return false;
}

bool is_own_regular_file(int dir_fd, const std::string& name) {
  struct stat st{};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}
