/*
 * Keeps folders open by descriptor, so a job goes on working in the folder it opened even when
 * names change. Job folders are opened, and created when asked, without following a link at their
 * own name. Entry paths are built from the held path only for messages. The still_at_* checks
 * compare device and inode at the name with the held descriptor.
 */
#include "base/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string reason(int error) { return ": " + std::string(std::strerror(error)); }

bool open_job_folder_at(int parent_fd, const std::string& name, const std::string& shown,
                        bool create, HeldFolder& held, std::string& err) {
  held.release();
  // An entry that already exists, of any kind, passes on to openat, which then tells a folder, a
  // link and a non-folder apart.
  if (create && ::mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    err = "failed to open job folder: " + shown + reason(errno);
    return false;
  }
  // With O_NOFOLLOW a link at `name` makes this fail; the errno is not trusted for that case, and
  // the fstatat below finds the link instead.
  const int fd =
      ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    struct stat info {};
    const bool is_link =
        ::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    if (is_link) {
      err = "symbolic link in place of a job folder, not followed: " + shown;
    } else if (saved == ENOTDIR) {
      err = "not a folder in place of a job folder: " + shown;
    } else {
      err = "failed to open job folder: " + shown + reason(saved);
    }
    return false;
  }
  held.fd = fd;
  held.path = shown;
  return true;
}

}  // namespace

HeldFolder::~HeldFolder() { release(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd(other.fd), path(std::move(other.path)) {
  other.fd = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    release();
    fd = other.fd;
    path = std::move(other.path);
    other.fd = -1;
  }
  return *this;
}

void HeldFolder::release() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string HeldFolder::entry_path(std::string_view name) const {
  std::string out = path;
  // A separator is added only when missing: "out" and "a" give "out/a", as do "out/" and "a"; an
  // empty path gives the bare name.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool hold_user_folder(const std::string& path, HeldFolder& held, std::string& err) {
  held.release();
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = "failed to open folder: " + path + reason(errno);
    return false;
  }
  held.fd = fd;
  held.path = path;
  return true;
}

bool hold_job_folder(const std::string& path, bool create, HeldFolder& held, std::string& err) {
  return open_job_folder_at(AT_FDCWD, path, path, create, held, err);
}

bool hold_job_folder_in(const HeldFolder& parent, const std::string& name, bool create,
                        HeldFolder& held, std::string& err) {
  // Opening relative to the parent's descriptor keeps the child inside that folder even if the
  // parent is renamed meanwhile.
  return open_job_folder_at(parent.fd, name, parent.entry_path(name), create, held, err);
}

bool still_at_its_name(const HeldFolder& parent, const std::string& name, const HeldFolder& held,
                       std::string& err) {
  struct stat at_name {};
  struct stat own {};
  // The entry is examined without following a link, so a link or any other inode put in the
  // folder's place counts as moved.
  if (::fstatat(parent.fd, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstat(held.fd, &own) == 0 && S_ISDIR(at_name.st_mode) && at_name.st_dev == own.st_dev &&
      at_name.st_ino == own.st_ino) {
    return true;
  }
  err = "job folder was moved or replaced during the run: " + parent.entry_path(name);
  return false;
}

bool still_at_its_path(const HeldFolder& held, std::string& err) {
  struct stat at_path {};
  struct stat own {};
  if (::stat(held.path.empty() ? "." : held.path.c_str(), &at_path) == 0 &&
      ::fstat(held.fd, &own) == 0 && at_path.st_dev == own.st_dev && at_path.st_ino == own.st_ino) {
    return true;
  }
  err = "job folder was moved or replaced during the run: " + held.path;
  return false;
}

bool list_held_folder(const HeldFolder& folder, std::vector<std::string>& names,
                      std::string& err) {
  names.clear();
  // The listing reads through its own descriptor, from the start.
  const int fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    err = "failed to list job folder: " + folder.path + reason(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // readdir returns null both at the end and on an error, so only a nonzero errno left after the
  // loop marks a failure.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int saved = errno;
  ::closedir(dir);
  if (saved != 0) {
    err = "failed to list job folder: " + folder.path + reason(saved);
    return false;
  }
  return true;
}

// Flushes the folder's own entries (created or renamed files) through the held descriptor; false
// on any failure.
bool sync_held_folder(const HeldFolder& folder) { return ::fsync(folder.fd) == 0; }
