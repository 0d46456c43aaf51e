/*
 * Implements the shared test helpers: a unique temporary folder per object, whole-file reads and
 * writes that report failures through gtest, sorted folder listings, and a recursive snapshot of
 * file contents. It also provides a scoped file size limit that puts back the earlier limit and
 * SIGXFSZ handler when it is destroyed.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

namespace vornix_test {

TempDir::TempDir() {
  // The folder name combines the process id, a per-process counter and a random value, so parallel
  // test programs and several TempDirs in one process get distinct folders.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::ostringstream name;
  name << "vornix_test_" << ::getpid() << "_" << counter++ << "_" << rd();
  path_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored first so remove_all can enter folders a test made read-only.
  // Errors go to ec so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE in a void helper returns only from write_file, so the calling test keeps running
  // after a failed write.
  ASSERT_TRUE(out.good()) << "cannot create " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT_TRUE records the failure but still returns an empty string for an unopened file.
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
  struct rlimit small = saved_;
  small.rlim_cur = bytes;
  // With SIGXFSZ ignored, growing a file past the limit makes the write fail instead of ending the
  // process. The old handler is saved for the destructor.
  saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, saved_handler_);
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
    }
  }
  return files;
}

}  // namespace vornix_test
