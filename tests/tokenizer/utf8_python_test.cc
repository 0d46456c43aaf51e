// next_codepoint must step through any bytes exactly as Python's
// bytes.decode("utf-8", errors="replace") does, so that a corpus decoded
// that way by a user's pipeline and the same corpus read raw here give the
// same text. Python (a black box through python3) decodes a few thousand
// random byte strings made of the bytes where UTF-8 rules change. Skipped
// when python3 is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tokenizer/utf8.h"

namespace {

using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

bool have_python3() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Bytes on both sides of every boundary of the well-formed ranges.
const unsigned char kBytes[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// The code points of one line of Python's output ("-" for no code point).
std::string our_code_points(const std::string& bytes) {
  std::ostringstream out;
  size_t pos = 0;
  uint32_t cp = 0;
  bool any = false;
  while (next_codepoint(bytes, pos, cp)) {
    out << (any ? " " : "") << std::hex << cp;
    any = true;
  }
  return any ? out.str() : "-";
}

const char* kScript = R"(import sys
d = sys.argv[1]
with open(d + "/in.txt") as f, open(d + "/out.txt", "w") as out:
    for line in f:
        text = bytes.fromhex(line.strip()).decode("utf-8", errors="replace")
        out.write((" ".join("%x" % ord(c) for c in text) or "-") + "\n")
)";

TEST(NextCodepointPython, AgreesWithDecodeReplaceOnRandomBytes) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not available";
  std::mt19937 rng(20240611);
  std::vector<std::string> inputs;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    const size_t len = rng() % 9;
    for (size_t k = 0; k < len; ++k) {
      // Mostly boundary bytes, sometimes any byte at all.
      const unsigned b = rng() % 4 == 0 ? rng() % 256 : kBytes[rng() % std::size(kBytes)];
      bytes.push_back(static_cast<char>(b));
    }
    inputs.push_back(std::move(bytes));
  }
  TempDir dir;
  std::string listing;
  for (const std::string& bytes : inputs) listing += hex(bytes) + "\n";
  write_file(dir.file("in.txt"), listing);
  write_file(dir.file("decode.py"), kScript);
  const std::string command =
      "python3 '" + dir.file("decode.py") + "' '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream python(read_file(dir.file("out.txt")));
  std::string line;
  size_t differing = 0;
  for (const std::string& bytes : inputs) {
    ASSERT_TRUE(std::getline(python, line));
    if (line != our_code_points(bytes) && ++differing <= 5) {
      ADD_FAILURE() << "bytes " << hex(bytes) << ": python " << line << ", ours "
                    << our_code_points(bytes);
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Whatever the input, the re-encoded steps are valid UTF-8: Python decodes
// them strictly to the same code points.
TEST(NextCodepointPython, ReencodedStepsAreValidUtf8) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not available";
  std::mt19937 rng(7);
  std::string all;
  for (int i = 0; i < 5000; ++i) all.push_back(static_cast<char>(rng() % 256));
  std::string reencoded;
  for (const std::string& piece : split_codepoints(all)) reencoded += piece;
  TempDir dir;
  write_file(dir.file("text.bin"), reencoded);
  const std::string command = "python3 -c \"import sys; open(sys.argv[1], 'rb').read().decode('utf-8')\" '" +
                              dir.file("text.bin") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
