/*
 * Classifies input entries by prefix and maps file URLs to local paths and input identities. It
 * also reads the sizes and times of input files. Both stat functions go through one fstatat, so a
 * local file and a download in the open cache folder report times in the same units.
 */
#include "input/input_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "input/url_text.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFilePrefixLength = 7;  // "file://"

}  // namespace

bool is_file_url(const std::string& entry) { return starts_with_nocase(entry, "file://"); }

bool is_remote_http_url(const std::string& entry) {
  return starts_with_nocase(entry, "http://") || starts_with_nocase(entry, "https://");
}

bool has_url_scheme(const std::string& entry) {
  return is_file_url(entry) || is_remote_http_url(entry);
}

std::string file_url_to_path(const std::string& url) {
  std::string rest = url.size() > kFilePrefixLength ? url.substr(kFilePrefixLength) : std::string();
  if (starts_with_nocase(rest, "localhost/")) rest.erase(0, 9);
  if (rest.size() > 2 && rest[0] == '/' && std::isalpha(static_cast<unsigned char>(rest[1])) &&
      rest[2] == ':') {
    rest.erase(0, 1);
  }
  return percent_decode(rest, true);
}

bool file_url_host_is_local(const std::string& url) {
  const std::string rest = url.size() > kFilePrefixLength ? url.substr(kFilePrefixLength) : std::string();
  const std::string host = rest.substr(0, rest.find('/'));
  return host.empty() || (host.size() == 9 && starts_with_nocase(host, "localhost"));
}

std::string normalize_input_id(const std::string& entry) {
  // File URLs are decoded before backslashes are turned, so "%5C" also ends up as "/".
  std::string key = is_file_url(entry) ? file_url_to_path(entry) : entry;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

bool stat_input_file(const std::string& path, uint64_t& size, int64_t& mtime) {
  // One stat, read as a download's is, so that both give the same figures.
  return stat_input_file_at(AT_FDCWD, path, size, mtime);
}

bool stat_input_file_at(int dir_fd, const std::string& name, uint64_t& size, int64_t& mtime) {
  struct stat info {};
  // With no flags fstatat follows links, so a link to a regular file passes.
  if (::fstatat(dir_fd, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return false;
  // The file-system clock's ticks, as std::filesystem::last_write_time gives them.
  const std::chrono::sys_time<std::chrono::nanoseconds> written{
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)};
  const fs::file_time_type time = std::chrono::file_clock::from_sys(written);
  size = static_cast<uint64_t>(info.st_size);
  // The count is in file-clock ticks, so it compares only with figures taken the same way.
  mtime = static_cast<int64_t>(time.time_since_epoch().count());
  return true;
}

std::string unexpanded_home_note(const std::string& path) {
  std::error_code ec;
  if (path.empty() || path[0] != '~' || std::filesystem::exists(path, ec)) return "";
  return " (\"~\" is not expanded to the home folder here: write the folder's path out)";
}
