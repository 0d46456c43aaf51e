#pragma once
// Small file helpers shared by the test programs.

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vornix_test {

// A fresh, empty folder under the system temporary folder, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file (binary), creating parent folders; fails the test on error.
void write_file(const std::string& path, const std::string& bytes);
// Reads a whole file (binary); fails the test when it cannot be opened.
std::string read_file(const std::string& path);

// The last non-empty line of `text` ("" when none).
inline std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The names of the entries of a folder, sorted.
std::vector<std::string> names_in(const TempDir& dir);

// Every regular file under `dir` with its bytes, by path relative to `dir`:
// to show that something left a folder exactly as it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// While alive, the process may not grow a file past `bytes`: writes beyond
// fail the way they do on a full disk (also for root), without SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*saved_handler_)(int) = nullptr;
};

}  // namespace vornix_test
