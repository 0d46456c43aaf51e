#include "tokenizer/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

// The folder part of `path` with its trailing '/', or "" for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a user-named output is written: the file a symbolic link names.
std::string resolve_user_target(const std::string& path) {
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

// A temporary name beside `target`, unique within this process; a long
// file name falls back to a short one so the name limit is not exceeded.
std::string temp_name_for(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  // Built by appending: GCC's -O3 -Wrestrict misreads the chain of string
  // operator+ here as an overlapping copy.
  std::string suffix = ".";
  suffix += std::to_string(getpid());
  suffix += '.';
  suffix += std::to_string(counter.fetch_add(1));
  suffix += ".tmp";
  const std::string folder = folder_of(target);
  const size_t name_size = target.size() - folder.size();
  std::string out = name_size + suffix.size() <= 200 ? target : folder + ".vornix";
  out += suffix;
  return out;
}

// True when `text` is one or more decimal digits.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

uint64_t digits_value(std::string_view digits) {
  uint64_t value = 0;
  for (const char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - 1 - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Whether the process that named a temporary may still be writing it: this
// process, a live one, or an id that names no process of ours.
bool writer_may_be_alive(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return true;
  if (static_cast<pid_t>(pid) == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Unlinks `path` (relative to `dir_fd`) when it is a regular file that no
// writer holds locked.
void remove_unless_held(int dir_fd, const std::string& path) {
  const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)::unlinkat(dir_fd, path.c_str(), 0);
  }
  ::close(fd);
}

}  // namespace

bool parse_output_temp_name(std::string_view name, std::string& target, uint64_t* pid) {
  constexpr std::string_view kTempSuffix = ".tmp";
  if (name.size() <= kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) {
    return false;
  }
  std::string_view rest = name.substr(0, name.size() - kTempSuffix.size());
  std::string_view pid_digits;
  for (int field = 0; field < 2; ++field) {  // the counter, then the process id
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || !all_digits(rest.substr(dot + 1))) return false;
    pid_digits = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  if (rest.empty() || rest == ".vornix") return false;
  target.assign(rest);
  if (pid != nullptr) *pid = digits_value(pid_digits);
  return true;
}

void remove_stale_output_temps(const std::string& path, OutputName kind) {
  namespace fs = std::filesystem;
  const std::string target = kind == OutputName::user_named ? resolve_user_target(path) : path;
  const std::string folder = folder_of(target);
  const std::string name = target.substr(folder.size());
  if (name.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::string of;
    uint64_t pid = 0;
    if (!parse_output_temp_name(entry, of, &pid) || of != name) continue;
    if (kind == OutputName::user_named && writer_may_be_alive(pid)) continue;
    remove_unless_held(AT_FDCWD, folder + entry);
  }
}

void remove_stale_output_temps_in(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    std::string of;
    if (parse_output_temp_name(entry->d_name, of) && of == name) leftovers.push_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& entry : leftovers) remove_unless_held(dir_fd, entry);
}

std::string system_reason(int error) {
  if (error == 0) return "";
  return ": " + std::string(std::strerror(error));
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  temp_.clear();
  errno = saved;
}

bool OutputFile::open_in(int dir_fd, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) {
    discard();
    errno = EINVAL;
    return false;
  }
  return open_at(dir_fd, name, OutputName::job_owned);
}

bool OutputFile::open(const std::string& path, OutputName kind) {
  return open_at(AT_FDCWD, path, kind);
}

bool OutputFile::open_at(int dir_fd, const std::string& path, OutputName kind) {
  discard();
  dir_fd_ = dir_fd;
  failed_ = false;
  in_place_ = false;
  error_ = 0;
  buffer_.clear();
  target_ = path;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }

  struct stat info {};
  bool exists = false;
  if (kind == OutputName::user_named) {
    target_ = resolve_user_target(path);
    exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      in_place_ = true;
      fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      return fd_ >= 0;
    }
  } else {
    exists = ::fstatat(dir_fd_, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(info.st_mode);
  }
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const std::string temp = temp_name_for(target_);
    fd_ = ::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (fd_ >= 0) {
      temp_ = temp;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd_ < 0) return false;
  // Held until the file is closed, so that no clean-up of leftovers takes
  // it for one while it is being written.
  (void)::flock(fd_, LOCK_EX | LOCK_NB);
  // Replacing a file keeps its permissions, as truncating it would.
  if (exists) (void)::fchmod(fd_, info.st_mode & 07777);
  return true;
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes && !flush_buffer()) failed_ = true;
}

bool OutputFile::flush_buffer() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) {
    errno = 0;
    return false;
  }
  bool ok = !failed_ && flush_buffer();
  if (ok && !in_place_ && ::fsync(fd_) != 0) {
    ok = false;
    error_ = errno;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  if (ok && !in_place_ && ::renameat(dir_fd_, temp_.c_str(), dir_fd_, target_.c_str()) != 0) {
    ok = false;
    error_ = errno;
  }
  if (ok) temp_.clear();
  discard();
  if (!ok) errno = error_;
  return ok;
}
