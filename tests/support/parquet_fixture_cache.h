#pragma once
// Parquet fixtures for the reader tests, written by pyarrow through
// parquet_fixtures.py once per version of that script and shared by the test
// programs (a folder below the working folder, which is the build tree).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace parquet_test {

inline bool have_pyarrow() {
  static const bool ok = std::system("python3 -c 'import pyarrow.parquet' >/dev/null 2>&1") == 0;
  return ok;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture folder, made on first use; empty when pyarrow is missing or the
// script failed.
inline std::string fixture_dir() {
  namespace fs = std::filesystem;
  static const std::string dir = [] {
    if (!have_pyarrow()) return std::string();
    const std::string script = std::string(VORNIX_TEST_SOURCE_DIR) + "/support/parquet_fixtures.py";
    const std::string key = std::to_string(std::hash<std::string>{}(slurp(script)));
    const fs::path final_dir = fs::absolute("parquet_fixture_cache") / key;
    if (fs::exists(final_dir / "done")) return final_dir.string();
    fs::create_directories(final_dir.parent_path());
    const fs::path work = final_dir.parent_path() / (key + ".tmp" + std::to_string(std::random_device{}()));
    fs::create_directories(work);
    const std::string cmd = "python3 '" + script + "' '" + work.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    std::ofstream(work / "done") << "ok";
    std::error_code ec;
    fs::rename(work, final_dir, ec);
    if (ec) fs::remove_all(work, ec);  // another test program made it first
    return fs::exists(final_dir / "done") ? final_dir.string() : std::string();
  }();
  return dir;
}

// Values written by parquet_fixtures.py: "<byte length>\n<bytes>" each.
inline std::vector<std::string> read_expected(const std::string& path) {
  const std::string bytes = slurp(path);
  std::vector<std::string> values;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) break;
    const size_t n = std::stoull(bytes.substr(pos, nl - pos));
    values.push_back(bytes.substr(nl + 1, n));
    pos = nl + 1 + n;
  }
  return values;
}

}  // namespace parquet_test

#define PARQUET_FIXTURES_OR_SKIP(dir)                                 \
  const std::string dir = parquet_test::fixture_dir();                \
  if (dir.empty()) GTEST_SKIP() << "pyarrow is not available";
