#pragma once
// Gzip and xz fixtures made by the standard tools at test time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace vornix_test {

// Writes `text` compressed by `tool` ("gzip" or "xz") to `path`; fails the
// test when the tool does.
inline void write_compressed(const std::string& tool, const std::string& path,
                             const std::string& text) {
  const std::string source = path + ".source";
  write_file(source, text);
  const std::string command = tool + " -c < '" + source + "' > '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(source);
}

// The bytes of `tool` compressing `text`.
inline std::string compressed_bytes(const std::string& tool, const TempDir& dir,
                                    const std::string& text) {
  const std::string path = dir.file("compressed.tmp");
  write_compressed(tool, path, text);
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace vornix_test
