/*
 * Holds two POSIX helpers: a write loop that finishes or fails, and an fsync of a folder opened by
 * its path.
 */
#include "tokenize/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vornix::tokenize::detail {

bool write_all(int fd, const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::write(fd, data + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin without progress.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool sync_folder(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace vornix::tokenize::detail
