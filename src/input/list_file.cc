#include "input/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "input/http_url.h"
#include "input/input_entry.h"

namespace {

bool is_list_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file descriptor, closed when the reading ends however it ends.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool read_list_file(const std::string& path, const std::string& shown, std::string& content,
                    std::string& err) {
  const auto refuse = [&](const char* doing, const std::string& why) {
    err = std::string("failed to ") + doing + " list file: " + shown + " (" + why + ")";
    return false;
  };
  const std::string too_large = "larger than " + std::to_string(kMostListFileBytes >> 20) + " MiB";
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return refuse("open", std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return refuse("open", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("open", "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMostListFileBytes) return refuse("open", too_large);
  content.clear();
  content.reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(file.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("read", std::strerror(errno));
    if (n == 0) return true;
    // A file that grows while it is read is held to the same bound.
    if (content.size() + static_cast<size_t>(n) > kMostListFileBytes) return refuse("open", too_large);
    content.append(block, static_cast<size_t>(n));
  }
}

std::vector<std::string> split_list_entries(const std::string& content) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const size_t next = end == std::string::npos ? content.size() : end + 1;
    if (end == std::string::npos) end = content.size();
    size_t first = start;
    size_t last = end;
    while (first < last && is_list_space(content[first])) ++first;
    while (last > first && is_list_space(content[last - 1])) --last;
    if (first < last && content[first] != '#') entries.push_back(content.substr(first, last - first));
    start = next;
  }
  return entries;
}

bool is_absolute_list_entry(const std::string& entry) {
  if (has_url_scheme(entry)) return true;
  if (!entry.empty() && (entry[0] == '/' || entry[0] == '\\')) return true;
  return entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) &&
         entry[1] == ':' && (entry[2] == '/' || entry[2] == '\\');
}

std::string list_url_base(const std::string& list_url) {
  const std::string origin = url_origin(list_url);
  const size_t slash = list_url.rfind('/');
  if (origin.empty()) return slash == std::string::npos ? list_url : list_url.substr(0, slash + 1);
  // A "/" inside "scheme://" would put the entry in the host's place.
  if (slash == std::string::npos || slash < origin.size()) return origin + "/";
  return list_url.substr(0, slash + 1);
}
