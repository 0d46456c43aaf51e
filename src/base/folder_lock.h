#pragma once
// One job per output folder: a job holds an exclusive lock on a file in the
// folder it writes, so a second job on the same folder fails at once instead
// of interleaving its writes with the first one's. The lock is the kernel's
// (flock), so it goes with the process, also when the process is killed.

#include <string>

// The lock file's name inside the folder.
inline constexpr const char* kFolderLockName = "vornix.lock";

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();  // releases the lock; the lock file stays
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Opens (creating it when needed) the file "vornix.lock" in `folder`, which
  // must exist, and takes its lock without waiting. False with a message when
  // the file cannot be opened or is not a regular file, or when another job
  // (another process, or another FolderLock in this one) holds the lock.
  bool acquire(const std::string& folder, std::string& err);
  void release();

 private:
  int fd_ = -1;
};

// The lock file's path for `folder`.
std::string folder_lock_path(const std::string& folder);
