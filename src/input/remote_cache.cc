/*
 * Names, checks and fills the cache files of web inputs. The cache name is the "remote_" prefix,
 * then murmur_hash64a of the key written by to_hex, then the suffix that remote_cache_suffix picks
 * from the URL. parse_remote_cache_file_name reads that shape back. download_to_cache_file opens
 * the target's folder and hands over to download_to_cache_file_at, which streams the body from
 * http_get_streamed into a ".tmp_" file named by temp_file_name. That file is renamed onto the
 * cache name only after every write, the close and the fetch succeeded.
 */
#include "input/remote_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "input/remote_fetch.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCachePrefix = "remote_";
// Temporary names start with this prefix and not kCachePrefix, so parse_remote_cache_file_name
// never takes a half-written download for a cache file.
constexpr std::string_view kTempPrefix = ".tmp_";

// Cache suffixes, compound ones before their tails. ".ndjson.gz" and
// ".ndjson.xz" keep their compound form so the reader still sees the
// compression.
const std::array<std::string_view, 12>& cache_suffixes() {
  static const std::array<std::string_view, 12> table = {
      ".jsonl.gz", ".json.gz", ".ndjson.gz", ".jsonl.xz", ".json.xz", ".ndjson.xz",
      ".jsonl",    ".json",    ".ndjson",    ".parquet",  ".gz",      ".xz"};
  return table;
}

// Writes the most significant digit first, with no leading zeros; the do-while runs once for zero,
// giving "0". For example, 0x1a0 gives "1a0".
std::string to_hex(uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// A name no other download, in this or another process, picks at the same time.
std::string temp_file_name(const std::string& cache_name) {
  // Shared by every thread of the process, so fetch_add gives each call its own counter value; the
  // pid separates processes and a fresh random salt changes each name further. The caller opens
  // the name with O_EXCL, so a clash fails instead of overwriting.
  static std::atomic<uint64_t> counter{0};
  std::random_device rd;
  const uint64_t salt = (uint64_t(rd()) << 32) ^ rd();
  return std::string(kTempPrefix) + cache_name + "." + std::to_string(::getpid()) + "-" +
         to_hex(counter.fetch_add(1) ^ salt);
}

// Writes all `size` bytes, going on after short writes and interruptions;
// false with the reason in errno (0 when a write wrote nothing).
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // EINTR retries the same write. Any other failure, or a write of nothing, ends with false; a
    // zero-byte write sets no errno, so errno is cleared to 0 to mean "no system reason".
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

uint64_t murmur_hash64a(const std::string& bytes) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  const size_t len = bytes.size();
  uint64_t h = 0xc70f6907ULL ^ (uint64_t(len) * m);
  const char* data = bytes.data();
  const size_t aligned = len & ~size_t(7);
  for (size_t i = 0; i < aligned; i += 8) {
    uint64_t k;
    std::memcpy(&k, data + i, 8);  // little-endian words, as on the platforms we build for
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  if ((len & 7) != 0) {
    uint64_t tail = 0;
    // The last 1 to 7 bytes form one word with the last byte highest: for 10 bytes, tail = byte 9
    // << 8 | byte 8.
    for (size_t i = len; i > aligned; --i) tail = (tail << 8) | static_cast<unsigned char>(data[i - 1]);
    h ^= tail;
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

std::string remote_cache_suffix(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A URL ending in "/" leaves an empty name.
  if (name.empty()) return ".bin";
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view suffix : cache_suffixes()) {
    if (lower.size() >= suffix.size() &&
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return std::string(suffix);
    }
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? ".bin" : name.substr(dot);
}

std::string remote_cache_file_name(const std::string& key, const std::string& suffix) {
  return std::string(kCachePrefix) + to_hex(murmur_hash64a(key)) + suffix;
}

bool parse_remote_cache_file_name(const std::string& name, uint64_t& hash, std::string& suffix) {
  if (name.compare(0, kCachePrefix.size(), kCachePrefix) != 0) return false;
  size_t pos = kCachePrefix.size();
  uint64_t value = 0;
  const size_t digits_start = pos;
  // Stops after 17 hex digits: seeing one digit more than a hash can have is enough to refuse the
  // name.
  while (pos < name.size() && pos - digits_start < 17) {
    const char c = name[pos];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else break;
    value = (value << 4) | uint64_t(digit);
    ++pos;
  }
  const size_t digits = pos - digits_start;
  // A leading "0" is refused unless it is the whole hash, since to_hex writes zero as "0" and no
  // other value with a leading zero. Upper-case hex ends the digits and then fails the "." check
  // below.
  if (digits == 0 || digits > 16 || (digits > 1 && name[digits_start] == '0')) return false;
  const std::string rest = name.substr(pos);
  if (rest.size() < 2 || rest[0] != '.' || rest.find('/') != std::string::npos) return false;
  // A suffix is a table suffix or a single "." part (the URL's own extension).
  bool known = false;
  for (std::string_view s : cache_suffixes()) known = known || rest == s;
  // A suffix outside the table may hold only one dot: ".bz2" passes, ".tar.bz2" fails.
  if (!known && rest.find('.', 1) != std::string::npos) return false;
  hash = value;
  suffix = rest;
  return true;
}

bool user_temp_cache_dir(std::string& dir, std::string& err) {
  fs::path temp;
  try {
    temp = fs::temp_directory_path();
  } catch (const fs::filesystem_error& e) {
    err = e.what();
    return false;
  }
  // Uses the effective user id, so each user gets its own folder under the shared temporary
  // folder.
  dir = (temp / ("vornix_cpp-" + std::to_string(::geteuid())) / "remote_inputs").string();
  return true;
}

bool download_to_cache_file(const std::string& url, const std::string& cache_path,
                            std::string& err) {
  const fs::path target(cache_path);
  // A bare file name has no parent, so the working directory is used.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A folder that cannot be opened is reported with the same "failed to create" message as a
  // failed file creation.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    err = "failed to create remote cache file: " + cache_path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = download_to_cache_file_at(url, dir_fd, target.filename().string(), cache_path, err);
  ::close(dir_fd);
  return ok;
}

bool download_to_cache_file_at(const std::string& url, int dir_fd, const std::string& name,
                               const std::string& cache_path, std::string& err) {
  const std::string temp = temp_file_name(name);
  const int fd = ::openat(dir_fd, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = "failed to create remote cache file: " + cache_path + ": " + std::strerror(errno);
    return false;
  }
  // -1 means no failure, 0 means a write that wrote nothing, and a value above 0 is the errno.
  int write_error = -1;  // the errno of a failed write or close; -1: none
  std::string fetch_err;
  bool ok = http_get_streamed(
      url,
      [&](const char* data, size_t size) {
        // Returning false stops the transfer, so a full disk ends the download instead of reading
        // the rest of the body.
        if (!write_all(fd, data, size)) write_error = errno;
        return write_error < 0;
      },
      fetch_err);
  // close can report a delayed write error, so it counts as a write failure unless one was already
  // recorded.
  if (::close(fd) != 0 && write_error < 0) write_error = errno;
  // The write error outranks the fetch error: once the sink has stopped the transfer the fetch
  // fails too, but the message names the write.
  if (write_error >= 0) {
    err = "failed to write remote cache file: " + cache_path;
    if (write_error > 0) err += std::string(": ") + std::strerror(write_error);
    ok = false;
  } else if (!ok) {
    err = fetch_err;
  } else if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    err = "failed to write remote cache file: " + cache_path + ": " + std::strerror(errno);
    ok = false;
  }
  // After a successful rename the temporary name is gone, so only failures remove it.
  if (!ok) ::unlinkat(dir_fd, temp.c_str(), 0);
  return ok;
}
