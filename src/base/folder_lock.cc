/*
 * Implements the one-job-per-folder lock. acquire first drops any lock it already holds, then
 * opens or creates the lock file without following a link and checks that it is a regular file. It
 * then takes an exclusive flock without waiting and keeps the descriptor in fd_ until release or
 * destruction.
 */
#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string folder_lock_path(const std::string& folder) {
  // An empty folder means the working folder, so the bare file name is the path.
  if (folder.empty()) return kFolderLockName;
  return folder.back() == '/' ? folder + kFolderLockName : folder + "/" + kFolderLockName;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
  fd_ = -1;
}

bool FolderLock::acquire(const std::string& folder, std::string& err) {
  release();
  const std::string path = folder_lock_path(folder);
  // No symbolic link is followed, so the lock cannot be pointed elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    err = "failed to open lock file (" + std::string(std::strerror(errno)) + "): " + path;
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    err = "lock file is not a regular file: " + path;
    return false;
  }
  int rc;
  // A signal that interrupts flock is retried rather than reported; only EWOULDBLOCK means another
  // holder has the lock.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) {
      err = "another job is already using this folder (lock held on " + path + "): " + folder;
    } else {
      err = "failed to lock (" + std::string(std::strerror(saved)) + "): " + path;
    }
    return false;
  }
  fd_ = fd;
  return true;
}
