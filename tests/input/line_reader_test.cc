/*
 * Tests the plain, gzip and xz line readers, the whole-file readers and sniff_compression on files
 * written into a temporary directory. Every line reader is called through one function-pointer
 * type, with a callback that collects the lines it delivers. Compressed fixtures come from
 * compressed_bytes with the named tool. The cases cover line splitting, failure on missing or
 * unreadable paths, concatenated streams, and damaged data, which must fail while delivering only
 * complete lines.
 */
#include "input/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/compressed_fixtures.h"
#include "support/test_files.h"

namespace {

using Strings = std::vector<std::string>;
using vornix_test::compressed_bytes;
using vornix_test::TempDir;
using vornix_test::write_file;

using Reader = bool (*)(const std::string&, const LineCallback&);

// ok is the reader's return value; each delivered view is copied into a string so the lines
// outlive the call.
struct Lines {
  bool ok = false;
  Strings lines;
};

Lines read_with(Reader reader, const std::string& path) {
  Lines got;
  got.ok = reader(path, [&](std::string_view line) { got.lines.emplace_back(line); });
  return got;
}

// Text of `count` numbered lines, each `width` bytes before its line feed.
std::string numbered_lines(size_t count, size_t width) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + ":";
    line.resize(width, 'x');
    text += line + "\n";
  }
  return text;
}

struct ReaderKind {
  const char* name;
  Reader reader;
  const char* tool;  // "" for none
};

// An empty tool string marks the plain reader, which encode passes through unchanged.
const ReaderKind kReaders[] = {
    {"plain", read_text_lines, ""},
    {"gzip", read_gz_lines, "gzip"},
    {"xz", read_xz_lines, "xz"},
};

std::string encode(const ReaderKind& kind, const TempDir& dir, const std::string& text) {
  return *kind.tool ? compressed_bytes(kind.tool, dir, text) : text;
}

// The same line splitting for every reader, including lines far longer than
// a read block and a CR LF pair cut by a block boundary.
TEST(LineReaders, SplitLinesAlike) {
  // The long line is over three MiB. In the second string the CR sits at offset 1048575 and the LF
  // right after it, so a one-MiB block would split the pair.
  const std::string long_line(3 * 1048576 + 17, 'L');
  const std::string cr_at_boundary = std::string(1048575, 'a') + "\r\nb\n";
  struct Case {
    std::string text;
    Strings lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\n", {"a"}},
      {"", {}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb\r", {"a\r", "b"}},
      {std::string("n\0ul\nx", 6), {std::string("n\0ul", 4), "x"}},
      {long_line + "\nend", {long_line, "end"}},
      {cr_at_boundary, {std::string(1048575, 'a'), "b"}},
  };
  TempDir dir;
  for (const ReaderKind& kind : kReaders) {
    for (const Case& c : cases) {
      // Each case overwrites the same file.
      const std::string path = dir.file("lines");
      write_file(path, encode(kind, dir, c.text));
      const Lines got = read_with(kind.reader, path);
      EXPECT_TRUE(got.ok) << kind.name;
      EXPECT_EQ(got.lines, c.lines) << kind.name << " on " << c.text.substr(0, 20);
    }
  }
}

TEST(LineReaders, FailOnMissingFileAndOnReadError) {
  TempDir dir;
  // A directory exists but cannot be read as lines; like a missing path, it must give false and no
  // lines.
  std::filesystem::create_directories(dir.file("folder"));
  for (const ReaderKind& kind : kReaders) {
    for (const std::string& path : {dir.file("missing"), dir.file("folder")}) {
      const Lines got = read_with(kind.reader, path);
      EXPECT_FALSE(got.ok) << kind.name << " " << path;
      EXPECT_TRUE(got.lines.empty()) << kind.name << " " << path;
    }
  }
}

// Concatenated gzip members and xz streams are all read.
TEST(LineReaders, ReadEveryMemberAndStream) {
  TempDir dir;
  // 1000 lines come from the first stream and two from the second, 1002 in all; the final line has
  // no line feed and must still arrive.
  const std::string first = numbered_lines(1000, 40);
  const std::string second = "tail line\nlast without feed";
  for (const ReaderKind& kind : kReaders) {
    if (!*kind.tool) continue;
    const std::string path = dir.file("joined");
    write_file(path, compressed_bytes(kind.tool, dir, first) +
                         compressed_bytes(kind.tool, dir, second));
    const Lines got = read_with(kind.reader, path);
    EXPECT_TRUE(got.ok) << kind.name;
    ASSERT_EQ(got.lines.size(), 1002u) << kind.name;
    EXPECT_EQ(got.lines[999].substr(0, 4), "999:");
    EXPECT_EQ(got.lines[1000], "tail line");
    EXPECT_EQ(got.lines[1001], "last without feed");
  }
}

// Damage is an error, never a quiet end of file; the complete lines before
// it stay delivered and nothing after it appears.
TEST(LineReaders, FailOnTruncatedOrCorruptData) {
  TempDir dir;
  // 200000 lines of 31 bytes each is 6,200,000 bytes.
  const std::string text = numbered_lines(200000, 30);  // ~6 MB, several blocks
  for (const ReaderKind& kind : kReaders) {
    if (!*kind.tool) continue;
    const std::string bytes = compressed_bytes(kind.tool, dir, text);
    std::string corrupt = bytes;
    // XOR with 0x55 always changes the byte.
    corrupt[corrupt.size() / 2] ^= 0x55;
    struct Damage {
      const char* what;
      std::string bytes;
      bool lines_intact;  // a flipped byte may decode wrongly before a check fails
    } damages[] = {
        {"cut in the middle", bytes.substr(0, bytes.size() / 2), true},
        {"cut before the trailer", bytes.substr(0, bytes.size() - 4), true},
        {"cut after the header", bytes.substr(0, 12), true},
        {"flipped byte", corrupt, false},
    };
    for (const Damage& d : damages) {
      const std::string path = dir.file("damaged");
      write_file(path, d.bytes);
      const Lines got = read_with(kind.reader, path);
      EXPECT_FALSE(got.ok) << kind.name << ": " << d.what;
      // A cut must deliver lines in order, each a full 30 bytes beginning with its own number, so
      // no partial line appears at the cut.
      if (!d.lines_intact) continue;
      ASSERT_LE(got.lines.size(), 200000u) << kind.name << ": " << d.what;
      for (size_t i = 0; i < got.lines.size(); ++i) {
        ASSERT_EQ(got.lines[i].size(), 30u) << kind.name << ": " << d.what << " line " << i;
        ASSERT_EQ(got.lines[i].substr(0, std::to_string(i).size() + 1), std::to_string(i) + ":");
      }
    }
  }
}

// xz demands its own format to the end, though a file of no bytes is empty
// as in every form; zlib reads bytes that are not gzip unchanged.
TEST(LineReaders, NonCompressedInput) {
  TempDir dir;
  const std::string path = dir.file("plain");
  write_file(path, "{\"text\": \"a\"}\nb\n");
  // The gzip reader passes non-gzip bytes through unchanged, while the xz reader rejects them, and
  // also rejects a valid stream followed by junk.
  EXPECT_EQ(read_with(read_gz_lines, path).lines, (Strings{"{\"text\": \"a\"}", "b"}));
  EXPECT_TRUE(read_with(read_gz_lines, path).ok);
  EXPECT_FALSE(read_with(read_xz_lines, path).ok);

  write_file(path, compressed_bytes("xz", dir, "a\n") + "junk");
  EXPECT_FALSE(read_with(read_xz_lines, path).ok);
  // An empty file gives success with no lines for every reader.
  write_file(path, "");
  for (const ReaderKind& kind : kReaders) {
    const Lines got = read_with(kind.reader, path);
    EXPECT_TRUE(got.ok) << kind.name;
    EXPECT_TRUE(got.lines.empty()) << kind.name;
  }
  write_file(path, std::string("\xFD", 1));
  EXPECT_FALSE(read_with(read_xz_lines, path).ok);
}

TEST(WholeFileReaders, ReturnWholeContent) {
  TempDir dir;
  const std::string text = numbered_lines(100000, 25) + "no final feed";
  struct Case {
    const char* tool;
    bool (*read_all)(const std::string&, std::string&);
  } cases[] = {{"", read_plain_file}, {"gzip", decompress_gz_file}, {"xz", decompress_xz_file}};
  for (const Case& c : cases) {
    const std::string path = dir.file("whole");
    const std::string bytes = *c.tool ? compressed_bytes(c.tool, dir, text) : text;
    write_file(path, bytes);
    // out starts as "stale", so a success must replace it. Cutting five bytes only matters for the
    // compressed forms, since any prefix of plain text is valid.
    std::string out = "stale";
    EXPECT_TRUE(c.read_all(path, out)) << c.tool;
    EXPECT_EQ(out, text) << c.tool;
    EXPECT_FALSE(c.read_all(dir.file("missing"), out)) << c.tool;
    if (*c.tool) {
      write_file(path, bytes.substr(0, bytes.size() - 5));
      EXPECT_FALSE(c.read_all(path, out)) << c.tool;
    }
  }
}

TEST(SniffCompression, KnowsTheMagics) {
  TempDir dir;
  struct Case {
    std::string bytes;
    ContentCompression expected;
  } cases[] = {
      {compressed_bytes("gzip", dir, "x"), ContentCompression::gzip},
      {compressed_bytes("xz", dir, "x"), ContentCompression::xz},
      {"\x1F\x8B", ContentCompression::gzip},
      {"\x1F", ContentCompression::none},
      {std::string("\xFD" "7zXZ", 5), ContentCompression::none},
      {"{\"text\": \"a\"}", ContentCompression::none},
      {"", ContentCompression::none},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("sniffed");
    write_file(path, c.bytes);
    // The size is printed instead of the bytes, which may not be printable.
    EXPECT_EQ(sniff_compression(path), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(sniff_compression(dir.file("missing")), ContentCompression::none);
}

}  // namespace
