/*
 * Drives read_parquet_text_column end to end over fixture files. Every codec, page version and
 * dictionary choice must yield the values stored in the matching .expected files. Columns are
 * found by dotted path or by top-level leaf name. Unsupported or malformed files must fail with a
 * message naming the file. Fixture tests skip when PARQUET_FIXTURES_OR_SKIP cannot provide the
 * directory, and a damage test cuts and flips bytes of real files, accepting only a message or
 * success.
 */
#include "input/parquet_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/text_records.h"
#include "support/parquet_fixture_cache.h"
#include "support/test_files.h"

namespace {

struct ReadResult {
  bool ok = false;
  std::vector<std::string> values;
  std::string err;
};

// Collects every delivered value in order, along with the reader's result.
ReadResult read_column(const std::string& path, const std::string& field) {
  ReadResult r;
  r.ok = read_parquet_text_column(
      path, field, [&](const std::string& v) { r.values.push_back(v); }, r.err);
  return r;
}

TEST(ParquetReader, MatrixDeliversPyarrowValues) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  // The list holds dict_fallback plus 3 x 2 x 2 = 12 files named m_<codec>_v<page
  // version>_<dict|plain>, e.g. m_snappy_v2_plain. Each is read for four fields, 52 column reads
  // in all.
  std::vector<std::string> names = {"dict_fallback"};
  for (const char* codec : {"none", "snappy", "gzip"}) {
    for (const char* version : {"1", "2"}) {
      for (const char* dict : {"dict", "plain"}) {
        names.push_back(std::string("m_") + codec + "_v" + version + "_" + dict);
      }
    }
  }
  for (const std::string& name : names) {
    for (const char* field : {"text", "meta.text", "nulls", "required"}) {
      // SCOPED_TRACE tags any failure with its file and field.
      SCOPED_TRACE(name + " " + field);
      const ReadResult r = read_column(dir + "/" + name + ".parquet", field);
      ASSERT_TRUE(r.ok) << r.err;
      const std::vector<std::string> expected =
          parquet_test::read_expected(dir + "/" + name + "." + field + ".expected");
      // Sizes are compared separately so a count mismatch shows plainly; the full comparison uses
      // EXPECT_TRUE, which does not print both lists.
      EXPECT_EQ(r.values.size(), expected.size());
      EXPECT_TRUE(r.values == expected);
    }
  }
}

TEST(ParquetReader, ChoosesColumnByPathOrLeafName) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  const std::string file = dir + "/small.parquet";
  const auto text = parquet_test::read_expected(dir + "/small.text.expected");
  const auto meta_text = parquet_test::read_expected(dir + "/small.meta.text.expected");
  ASSERT_FALSE(text.empty());
  // The two columns must differ, or the path checks below could pass while reading the wrong leaf.
  ASSERT_NE(text, meta_text);
  // A top-level leaf wins over an earlier nested leaf of the same name; dots
  // name a nested leaf, doubled or outer dots adding nothing.
  EXPECT_EQ(read_column(file, "text").values, text);
  EXPECT_EQ(read_column(file, "meta.text").values, meta_text);
  EXPECT_EQ(read_column(file, ".meta..text.").values, meta_text);

  const ReadResult missing = read_column(file, "body");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.err, "parquet text field not found: body in " + file);
  // id exists but is not BYTE_ARRAY, which is reported apart from a missing field.
  const ReadResult not_text = read_column(file, "id");
  EXPECT_FALSE(not_text.ok);
  EXPECT_EQ(not_text.err,
            "parquet field type is not BYTE_ARRAY for text extraction: id in " + file);
}

TEST(ParquetReader, RecordReadingTakesParquetFilesByName) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  std::vector<std::string> values;
  std::string err;
  ASSERT_TRUE(for_each_text_record(
      dir + "/m_gzip_v2_dict.parquet", "meta.text",
      [&](const std::string& v) { values.push_back(v); }, err))
      << err;
  // Matching the expected values shows that for_each_text_record passed the .parquet path and the
  // field to the Parquet column reader.
  EXPECT_TRUE(values == parquet_test::read_expected(dir + "/m_gzip_v2_dict.meta.text.expected"));
}

TEST(ParquetReader, EmptyFileDeliversNothing) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  const ReadResult r = read_column(dir + "/empty.parquet", "text");
  // A file without rows succeeds and delivers nothing.
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.values.empty());
}

TEST(ParquetReader, UnsupportedFilesFailNamingTheFile) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  struct Case {
    const char* file;
    const char* field;
    std::string message_start;
  };
  const Case cases[] = {
      {"zstd", "text", "unsupported parquet codec: ZSTD (6) "},
      {"delta", "text", "unsupported parquet value encoding: DELTA_BYTE_ARRAY (7) "},
      {"list", "tags.list.element", "repeated parquet field is not supported for text extraction: tags.list.element in "},
      // A list or map column named by its top name, or by the path to its
      // repeated group, is the repeated field it holds.
      {"list", "tags", "repeated parquet field is not supported for text extraction: tags in "},
      {"list", "tags.list", "repeated parquet field is not supported for text extraction: tags.list in "},
      {"map", "pairs", "repeated parquet field is not supported for text extraction: pairs in "},
      {"map", "pairs.key_value.value", "repeated parquet field is not supported for text extraction: pairs.key_value.value in "},
      {"map", "key_value", "repeated parquet field is not supported for text extraction: key_value in "},
      // A struct holding no repetition is not a text field.
      {"map", "meta", "parquet text field not found: meta in "},
  };
  for (const Case& c : cases) {
    const std::string file = dir + "/" + c.file + ".parquet";
    const ReadResult r = read_column(file, c.field);
    EXPECT_FALSE(r.ok) << c.file;
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the next line checks
    // that it ends with the file path.
    EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - file.size()), file) << r.err;
    // Each failure comes before any value is delivered.
    EXPECT_TRUE(r.values.empty()) << c.file;
  }
}

TEST(ParquetReader, FileLevelFailures) {
  vornix_test::TempDir tmp;
  const std::string missing = tmp.file("missing.parquet");
  // A missing file is reported before any Parquet parsing.
  EXPECT_EQ(read_column(missing, "text").err, "input does not exist: " + missing);

  struct Case {
    std::string bytes;
    std::string message;
  };
  // A Parquet file needs at least 12 bytes: the leading 4-byte magic, the 4-byte footer length and
  // the trailing 4-byte magic. Each row fails one check in turn, and every message is followed by
  // ": " and the path.
  const Case cases[] = {
      {std::string(11, 'x'), "invalid parquet file: too small"},
      {std::string(12, '\0'), "invalid parquet magic in footer"},
      {std::string("PAR1\x05\x00\x00\x00PAR1", 12), "invalid parquet metadata length"},
      // Footer of length size - 8 starts at byte 0 and is accepted that far.
      {std::string("\x1c\x1c\x1c\x1c\x04\x00\x00\x00PAR1", 12),
       "failed to parse parquet metadata"},
  };
  for (const Case& c : cases) {
    const std::string file = tmp.file("bad.parquet");
    vornix_test::write_file(file, c.bytes);
    const ReadResult r = read_column(file, "text");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.message + ": " + file);
  }
}

// Every truncation and many byte flips of real files must end in a message or
// in success, never in a crash or an out-of-bounds read (see the sanitizer
// build).
TEST(ParquetReader, DamagedFilesFailCleanly) {
  PARQUET_FIXTURES_OR_SKIP(dir);
  vornix_test::TempDir tmp;
  const std::string file = tmp.file("damaged.parquet");
  for (const char* name : {"small", "small_gzip_v2"}) {
    const std::string bytes = vornix_test::read_file(dir + "/" + name + ".parquet");
    ASSERT_GT(bytes.size(), 1000u);
    // Lengths grow by 1 + len/16, about 6% per step (e.g. 160 to 171), covering every short prefix
    // and a spread of longer ones; no proper prefix may read successfully.
    for (size_t len = 0; len < bytes.size(); len += 1 + len / 16) {
      vornix_test::write_file(file, bytes.substr(0, len));
      const ReadResult r = read_column(file, "text");
      ASSERT_FALSE(r.ok) << name << " cut at " << len;
      ASSERT_FALSE(r.err.empty());
    }
    size_t failures = 0;
    size_t flips = 0;
    // Positions step by 7 until the last 400 bytes, then by 1 so each of those bytes is flipped,
    // once in its low bit and once in all bits.
    for (size_t pos = 0; pos < bytes.size(); pos += (pos + 400 > bytes.size() ? 1 : 7)) {
      for (const unsigned char mask : {0x01, 0xFF}) {
        std::string damaged = bytes;
        damaged[pos] = static_cast<char>(damaged[pos] ^ mask);
        vornix_test::write_file(file, damaged);
        const ReadResult r = read_column(file, "text");
        ++flips;
        if (!r.ok) {
          ++failures;
          ASSERT_FALSE(r.err.empty());
        }
      }
    }
    // A flip may land in value bytes and still read, but more than a tenth of all flips must be
    // detected.
    EXPECT_GT(failures, flips / 10) << name;
  }
}

}  // namespace
