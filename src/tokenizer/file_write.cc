#include "tokenizer/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

// The folder part of `path` with its trailing '/', or "" for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

}  // namespace

bool parse_output_temp_name(std::string_view name, std::string& target) {
  constexpr std::string_view kTempSuffix = ".tmp";
  if (name.size() <= kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) {
    return false;
  }
  std::string_view rest = name.substr(0, name.size() - kTempSuffix.size());
  for (int field = 0; field < 2; ++field) {  // the counter, then the process id
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || !all_digits(rest.substr(dot + 1))) return false;
    rest = rest.substr(0, dot);
  }
  if (rest.empty() || rest == ".vornix") return false;
  target.assign(rest);
  return true;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool OutputFile::open(const std::string& path) {
  discard();
  failed_ = false;
  in_place_ = false;
  buffer_.clear();
  target_ = path;
  if (path.empty()) return false;

  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
  }

  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const std::string temp = temp_name_for(target_);
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = temp;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd_ < 0) return false;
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
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  bool ok = !failed_ && flush_buffer();
  if (ok && !in_place_) ok = ::fsync(fd_) == 0;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) ok = false;
  if (ok && !in_place_) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (ok) temp_.clear();
  discard();
  return ok;
}
