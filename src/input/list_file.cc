#include "input/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "input/http_url.h"
#include "input/input_entry.h"
#include "input/remote_fetch.h"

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

std::string list_failure(const char* doing, const std::string& shown, const std::string& why) {
  return std::string("failed to ") + doing + " list file: " + shown + " (" + why + ")";
}

std::string too_large(const std::string& shown) {
  return list_failure("open", shown, "larger than " + std::to_string(kMostListFileBytes >> 20) + " MiB");
}

// Appends a received piece of the list `shown` to `content`, or refuses the
// list in `err`: its size past the bound, or a NUL byte, which no path or
// URL holds and at which the name it is in would end early.
bool take_list_bytes(const char* data, size_t size, const std::string& shown, std::string& content,
                     std::string& err) {
  if (content.size() + size > kMostListFileBytes) {
    err = too_large(shown);
    return false;
  }
  const size_t start = content.size();
  content.append(data, size);
  const size_t nul = content.find('\0', start);
  if (nul == std::string::npos) return true;
  const auto line = std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
  err = list_failure("read", shown, "NUL byte on line " + std::to_string(line + 1));
  return false;
}

}  // namespace

bool read_list_file(const std::string& path, const std::string& shown, std::string& content,
                    std::string& err) {
  const auto failed = [&](const char* doing, const std::string& why) {
    err = list_failure(doing, shown, why);
    return false;
  };
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return failed("open", std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return failed("open", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failed("open", "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMostListFileBytes) {
    err = too_large(shown);
    return false;
  }
  content.clear();
  content.reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(file.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("read", std::strerror(errno));
    if (n == 0) return true;
    // A file that grows while it is read is held to the same bound.
    if (!take_list_bytes(block, static_cast<size_t>(n), shown, content, err)) return false;
  }
}

bool fetch_list_file(const std::string& url, std::string& content, std::string& err) {
  const std::string shown = redact_url_userinfo(url);
  content.clear();
  // The sink's refusal stands over the "transfer stopped" its false brings.
  std::string refusal;
  const bool fetched = http_get_streamed(
      url,
      [&](const char* data, size_t size) { return take_list_bytes(data, size, shown, content, refusal); },
      err);
  if (!refusal.empty()) err = refusal;
  if (fetched && refusal.empty()) return true;
  content.clear();
  return false;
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
