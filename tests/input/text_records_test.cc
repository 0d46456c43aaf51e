#include "input/text_records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "support/compressed_fixtures.h"
#include "support/memory_limit.h"
#include "support/test_files.h"

namespace {

using Strings = std::vector<std::string>;
using vornix_test::compressed_bytes;
using vornix_test::TempDir;
using vornix_test::write_file;

struct Records {
  bool ok = false;
  Strings texts;
  std::string err = "untouched";
};

Records read_records(const std::string& path, const std::string& field = "text") {
  Records got;
  got.ok = for_each_text_record(path, field,
                                [&](const std::string& text) { got.texts.push_back(text); },
                                got.err);
  return got;
}

TEST(DetectInputFormat, FirstMatchingSuffixWins) {
  struct Case {
    const char* name;
    InputFormat format;
  } cases[] = {
      {"a.jsonl.gz", InputFormat::jsonl_gz}, {"a.ndjson.gz", InputFormat::jsonl_gz},
      {"a.json.gz", InputFormat::json_gz},   {"a.jsonl.xz", InputFormat::jsonl_xz},
      {"a.ndjson.xz", InputFormat::jsonl_xz}, {"a.json.xz", InputFormat::json_xz},
      {"a.jsonl", InputFormat::jsonl},       {"a.ndjson", InputFormat::jsonl},
      {"a.json", InputFormat::json},         {"a.parquet", InputFormat::parquet},
      {"a.JSONL", InputFormat::other},       {"a.txt", InputFormat::other},
      {"a.gz", InputFormat::other},          {"a.jsonl.bz2", InputFormat::other},
      {"jsonl", InputFormat::other},         {"", InputFormat::other},
      {".json", InputFormat::json},          {"dir.json/a", InputFormat::other},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_input_format(c.name), c.format) << c.name;
}

TEST(EndsWith, ComparesBytes) {
  EXPECT_TRUE(ends_with("a.json", ".json"));
  EXPECT_TRUE(ends_with("a", ""));
  EXPECT_TRUE(ends_with("", ""));
  EXPECT_FALSE(ends_with("json", ".json"));
  EXPECT_FALSE(ends_with("a.JSON", ".json"));
}

// Every plain-reader name reads JSON lines alike; the callback gets
// non-empty string values only, white space included, in line order. A line
// left unclosed is one more line without a further record, even before any
// other line was malformed.
TEST(ForEachTextRecord, JsonLinesSkipOnlyLinesWithoutRecord) {
  const std::string lines =
      "{\"text\": \"a\"}\n{\"text\": \"x\", \"arr\": [1,\n\n{\"text\": \"\"}\n{\"id\": 3}\n"
      "not json\n{\"text\": \"b\"}\r\n"
      "{\"text\": 7}\n{\"text\": \"  \"}\n{\"text\": \"c\\u00e9\\n\"}";
  TempDir dir;
  for (const char* name : {"a.jsonl", "a.ndjson", "a.JSONL", "a.txt", "noext", "a.json"}) {
    const std::string path = dir.file(name);
    write_file(path, lines);
    const Records got = read_records(path);
    EXPECT_TRUE(got.ok) << name;
    EXPECT_EQ(got.texts, (Strings{"a", "x", "b", "  ", "c\xC3\xA9\n"})) << name;
    EXPECT_EQ(got.err, "untouched") << name;
  }
}

TEST(ForEachTextRecord, UsesTheGivenField) {
  TempDir dir;
  const std::string path = dir.file("a.jsonl");
  write_file(path, "{\"text\": \"t\", \"body\": \"b1\"}\n{\"body\": \"b2\", \"text\": \"t\"}\n");
  EXPECT_EQ(read_records(path, "body").texts, (Strings{"b1", "b2"}));
  EXPECT_TRUE(read_records(path, "missing").texts.empty());
}

// A ".json" file gives the records its content holds, whatever its layout:
// one document, several, or JSON lines; a broken document spanning lines
// fails. (The cases of the reader itself are in json_document_reader_test.)
TEST(ForEachTextRecord, JsonDocumentsGiveTheRecordsTheyHold) {
  struct Case {
    const char* what;
    std::string content;
    bool ok;
    Strings texts;
  } cases[] = {
      // Read line by line first, these lost or added records.
      {"pretty nested object",
       "{\n  \"text\": \"outer\",\n  \"meta\": {\n    \"text\": \"inner\"\n  }\n}\n", true,
       {"outer"}},
      {"the same on one line", "{\"text\": \"outer\", \"meta\": {\"text\": \"inner\"}}", true,
       {"outer"}},
      {"second value on the line after its key",
       "[\n  {\"text\": \"a\"},\n  {\n    \"text\":\n      \"b\"\n  }\n]\n", true, {"a", "b"}},
      {"pretty array, repeated key",
       "[\n  {\n    \"id\": 1,\n    \"text\": \"a\",\n    \"text\": \"dup\"\n  }\n]\n", true,
       {"a", "dup"}},
      {"minified array", "[{\"text\":\"a\"},{\"id\":2},{\"text\":\"b\"},{\"text\":\"c\"}]", true,
       {"a", "b", "c"}},
      {"one minified array per line",
       "[{\"text\":\"a\"},{\"text\":\"b\"}]\n[{\"text\":\"c\"}]\n", true, {"a", "b", "c"}},
      {"broken minified array", "[{\"text\":\"a\"},{\"text\":\"b\"}", true, {"a", "b"}},
      {"white space only", " \n\t\n", true, {}},
      {"bare string", "\"text\"", false, {}},
      {"bare number", "42\n", false, {}},
      {"scalars on their lines", "\"text\"\n42\n", true, {}},
      {"unclosed array", "[\n{\n\"text\":\n\"a\"\n}\n", false, {"a"}},
      {"bytes after the document", "[\n{\n\"text\":\n\"a\"\n}\n]\nrest", false, {"a"}},
  };
  TempDir dir;
  const std::string path = dir.file("doc.json");
  for (const Case& c : cases) {
    write_file(path, c.content);
    const Records got = read_records(path);
    EXPECT_EQ(got.ok, c.ok) << c.what;
    EXPECT_EQ(got.texts, c.texts) << c.what;
    EXPECT_EQ(got.err, c.ok ? "untouched" : "failed to parse json document: " + path) << c.what;
  }
}

// The compressed forms read like the plain ones, named either way: the
// bytes decide, so a misnamed or bare ".gz" cache file still gives records,
// and an empty file, of no bytes at all, gives none under any name.
TEST(ForEachTextRecord, CompressedFilesReadByContent) {
  const std::string lines = "{\"text\": \"a\"}\n{\"text\": \"b\"}\n";
  const std::string pretty = "[\n {\n  \"text\":\n   \"a\"\n },\n {\"text\"\n: \"b\"}\n]\n";
  const std::string empty;
  TempDir dir;
  struct Case {
    const char* tool;  // "" writes the content as it stands
    const char* name;
    const std::string& content;
    Strings texts = {"a", "b"};
  } cases[] = {
      {"gzip", "a.jsonl.gz", lines},  {"gzip", "a.ndjson.gz", lines}, {"gzip", "a.json.gz", lines},
      {"gzip", "a.json.gz", pretty},  {"gzip", "a.gz", lines},        {"gzip", "a.jsonl", lines},
      {"gzip", "a.json", pretty},     {"gzip", "a", lines},           {"gzip", "a.jsonl.xz", lines},
      {"xz", "a.jsonl.xz", lines},    {"xz", "a.ndjson.xz", lines},   {"xz", "a.json.xz", pretty},
      {"xz", "a.xz", lines},          {"xz", "a.jsonl", lines},       {"xz", "a.json", pretty},
      {"xz", "a.jsonl.gz", lines},    {"xz", "a.json.gz", pretty},
      {"", "a.jsonl", empty, {}},     {"", "a.jsonl.gz", empty, {}},  {"", "a.jsonl.xz", empty, {}},
      {"", "a.ndjson.xz", empty, {}}, {"", "a.json", empty, {}},      {"", "a.json.gz", empty, {}},
      {"", "a.json.xz", empty, {}},   {"", "a.gz", empty, {}},        {"", "a.xz", empty, {}},
      {"gzip", "a.jsonl.gz", empty, {}}, {"xz", "a.jsonl.xz", empty, {}},
      {"xz", "a.json.xz", empty, {}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(*c.tool ? c.tool : "bytes") + "-" + c.name);
    write_file(path, *c.tool ? compressed_bytes(c.tool, dir, c.content) : c.content);
    const Records got = read_records(path);
    EXPECT_TRUE(got.ok) << c.tool << " " << c.name << ": " << got.err;
    EXPECT_EQ(got.texts, c.texts) << c.tool << " " << c.name;
  }
  // A gzip-named file of plain bytes is read as plain lines.
  const std::string path = dir.file("plain.jsonl.gz");
  write_file(path, lines);
  EXPECT_EQ(read_records(path).texts, (Strings{"a", "b"}));
}

TEST(ForEachTextRecord, ConcatenatedMembersAndStreamsReadToTheEnd) {
  TempDir dir;
  for (const char* tool : {"gzip", "xz"}) {
    const std::string path = dir.file(std::string("two.jsonl.") + (tool[0] == 'g' ? "gz" : "xz"));
    write_file(path, compressed_bytes(tool, dir, "{\"text\": \"a\"}\n") +
                         compressed_bytes(tool, dir, "{\"text\": \"b\"}\n{\"text\": \"c\"}"));
    const Records got = read_records(path);
    EXPECT_TRUE(got.ok) << tool << ": " << got.err;
    EXPECT_EQ(got.texts, (Strings{"a", "b", "c"})) << tool;
  }
}

// A file cut short fails naming it and the reason, after the records
// decoded before the cut.
TEST(ForEachTextRecord, TruncatedCompressedFilesFail) {
  std::string lines;
  for (int i = 0; i < 50000; ++i) lines += "{\"text\": \"record " + std::to_string(i) + "\"}\n";
  TempDir dir;
  struct Case {
    const char* tool;
    const char* name;
    const char* message;
  } cases[] = {
      {"gzip", "cut.jsonl.gz", "failed to read gz lines: "},
      {"gzip", "cut.json.gz", "failed to read json stream: "},
      {"gzip", "cut.gz", "failed to read gz lines: "},
      {"xz", "cut.jsonl.xz", "failed to read xz lines: "},
      {"xz", "cut.json.xz", "failed to read json stream: "},
      {"xz", "cut.jsonl", "failed to read xz lines: "},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    const std::string bytes = compressed_bytes(c.tool, dir, lines);
    write_file(path, bytes.substr(0, bytes.size() * 2 / 3));
    const Records got = read_records(path);
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.err, c.message + path + " (unexpected end of file)");
    EXPECT_GT(got.texts.size(), 0u) << c.name;
    EXPECT_LT(got.texts.size(), 50000u) << c.name;
    for (size_t i = 0; i < got.texts.size(); ++i) {
      ASSERT_EQ(got.texts[i], "record " + std::to_string(i)) << c.name;
    }
  }
}

TEST(ForEachTextRecord, UnreadableFilesFailWithTheirFormatsMessage) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"m.jsonl", "failed to read text lines: "},    {"m.ndjson", "failed to read text lines: "},
      {"m.jsonl.gz", "failed to read gz lines: "},   {"m.jsonl.xz", "failed to read xz lines: "},
      {"m.json", "failed to read json stream: "},    {"m.json.gz", "failed to read json stream: "},
      {"m.json.xz", "failed to read json stream: "}, {"m.txt", "unsupported input format: "},
  };
  // A file that is gone is missing, whatever its name says; one that cannot
  // be opened gets the system's reason.
  for (const Case& c : cases) {
    for (const std::string& path : {dir.file(std::string("missing-") + c.name),
                                    dir.file(std::string("folder-") + c.name)}) {
      const bool folder = path.find("folder-") != std::string::npos;
      if (folder) std::filesystem::create_directories(path);
      const Records got = read_records(path);
      EXPECT_FALSE(got.ok) << path;
      EXPECT_EQ(got.err, folder ? c.message + path : "input does not exist: " + path);
      EXPECT_TRUE(got.texts.empty()) << path;
    }
  }
  // A ".xz" name over bytes that are not xz is an error, not an empty file.
  const std::string path = dir.file("plain.jsonl.xz");
  write_file(path, "{\"text\": \"a\"}\n");
  EXPECT_EQ(read_records(path).err, "failed to read xz lines: " + path);
}

// Records that give no text are counted, with the line of the first, in
// every reader of lines and documents: lines that are not JSON, not an
// object, or lack a string value of the field, and objects of a document
// without one; blank lines, records whose value is "" and members of
// nested objects are not.
TEST(ForEachTextRecord, CountsTheRecordsWithoutTheField) {
  TempDir dir;
  const std::string lines =
      "{\"text\": \"a\"}\n\r\n{\"id\": 1}\n  \n{\"text\": \"\"}\n{\"text\": null}\nnot json\n"
      "{\"meta\": {\"text\": \"x\"}}\n";
  const std::string document =
      "[{\"text\": \"a\"},\n {\"id\": 1}, {\"text\": \"\"}, {\"text\": 7},\n"
      " {\"meta\": {\"text\": \"x\"}}, \"a string\", 3]";
  struct Case {
    std::string name;
    std::string bytes;
    uint64_t without;
    uint64_t first_line;
  } cases[] = {
      {"a.jsonl", lines, 4, 3},
      {"a.jsonl.gz", compressed_bytes("gzip", dir, lines), 4, 3},
      {"a.json", document, 3, 2},
      {"b.json", "{\"text\": \"a\"}\n{\"id\": 1}\n{\"id\": 2}\n", 2, 2},
      {"c.json", "{\"text\": \"a\",\n \"id\": 1}", 0, 0},
      // Read as JSON lines, a broken line of a ".json" file is one more.
      {"d.json", "{\"text\": \"a\"}\n\n{\"text\": \"b\n{\"id\": 1}\n", 2, 3},
      {"e.jsonl", "[{\"text\": \"a\"}, {\"id\": 1}]\n[1, 2]\n[]\n", 3, 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    write_file(path, c.bytes);
    SkippedRecords skipped;
    std::string err;
    Strings texts;
    EXPECT_TRUE(for_each_text_record(
        path, "text", [&](const std::string& text) { texts.push_back(text); }, err, &skipped))
        << c.name << ": " << err;
    EXPECT_EQ(skipped.count, c.without) << c.name;
    EXPECT_EQ(skipped.first_line, c.first_line) << c.name;
    EXPECT_EQ(texts, Strings{"a"}) << c.name;
  }
  EXPECT_EQ(no_text_records_message("body", 0, ""),
            "no text records found from inputs (text field \"body\")");
  EXPECT_EQ(no_text_records_message("body", 12, "in/a.jsonl"),
            "no text records found from inputs: no record has the text field \"body\" (12 "
            "records without it, the first in in/a.jsonl)");
}

// A job sums the files' counts and names the first file that had one.
TEST(SkippedRecords, SumsFilesAndKeepsTheFirst) {
  SkippedRecords total;
  add_skipped_records(total, SkippedRecords{}, "a.jsonl");
  add_skipped_records(total, SkippedRecords{.count = 2, .first_line = 7}, "b.jsonl");
  add_skipped_records(total, SkippedRecords{.count = 3, .first_line = 1}, "c.jsonl");
  EXPECT_EQ(total.count, 5u);
  EXPECT_EQ(total.first_input, "b.jsonl");
  EXPECT_EQ(total.first_line, 7u);
  EXPECT_EQ(skipped_records_warning("body", total),
            "skipped 5 records that hold no string value of the text field \"body\" (lines "
            "that are not a JSON object count too), the first in b.jsonl at line 7");
  EXPECT_EQ(skipped_records_warning("text", SkippedRecords{.count = 1, .first_input = "a.jsonl",
                                                           .first_line = 2}),
            "skipped 1 record that holds no string value of the text field \"text\" (lines that "
            "are not a JSON object count too), the first in a.jsonl at line 2");
}

// A line of a lines file that holds a JSON array gives every object element
// as a document's array does, each element's every value of the field.
TEST(ForEachTextRecord, ArrayLinesGiveEveryObject) {
  struct Case {
    const char* what;
    std::string line;
    Strings texts;
    uint64_t skipped;
  } cases[] = {
      {"objects", "[{\"text\": \"a\"}, {\"text\": \"b\"}, {\"text\": \"c\"}]", {"a", "b", "c"}, 0},
      {"indented, with others", "  [{\"id\": 1}, 5, {\"text\": \"a\", \"text\": \"b\"}, \"s\"]",
       {"a", "b"}, 1},
      {"nested members stay out", "[{\"meta\": {\"text\": \"x\"}, \"text\": \"a\"}]", {"a"}, 0},
      {"broken after two", "[{\"text\": \"a\"}, {\"text\": \"b\"}, {\"te", {"a", "b"}, 1},
      {"no object", "[\"text\", \"x\"]", {}, 1},
  };
  TempDir dir;
  for (const char* name : {"a.jsonl", "a.jsonl.gz", "a.txt"}) {
    for (const Case& c : cases) {
      const std::string path = dir.file(name);
      const std::string content = "{\"text\": \"first\"}\n" + c.line + "\n{\"text\": \"last\"}\n";
      write_file(path, std::string(name) == "a.jsonl.gz" ? compressed_bytes("gzip", dir, content)
                                                         : content);
      SkippedRecords skipped;
      std::string err;
      Strings texts;
      EXPECT_TRUE(for_each_text_record(
          path, "text", [&](const std::string& text) { texts.push_back(text); }, err, &skipped))
          << c.what;
      Strings want{"first"};
      want.insert(want.end(), c.texts.begin(), c.texts.end());
      want.push_back("last");
      EXPECT_EQ(texts, want) << name << ": " << c.what;
      EXPECT_EQ(skipped.count, c.skipped) << name << ": " << c.what;
      EXPECT_EQ(skipped.first_line, c.skipped == 0 ? 0u : 2u) << name << ": " << c.what;
    }
  }
}

TEST(ForEachTextRecord, ParquetNamesGoToTheColumnReader) {
  TempDir dir;
  const std::string path = dir.file("missing.parquet");
  const Records got = read_records(path);
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.err, "untouched");
  EXPECT_NE(got.err.find(path), std::string::npos) << got.err;
}

// A named pipe is read once, from its first byte: nothing peeks into it.
TEST(ForEachTextRecord, ReadsAPipeOnce) {
  TempDir dir;
  const std::string path = dir.file("pipe.jsonl");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(path, std::ios::binary);
    out << "{\"text\": \"a\"}\n{\"text\": \"b\"}\n";
  });
  const Records got = read_records(path);
  writer.join();
  EXPECT_TRUE(got.ok) << got.err;
  EXPECT_EQ(got.texts, (Strings{"a", "b"}));
}

// Record text that is far larger than a read block comes through whole,
// its escapes decoded (by the JSON-lines reader over the line itself).
TEST(ForEachTextRecord, LongRecordsAcrossBlocks) {
  TempDir dir;
  std::string big;
  std::string escaped;
  while (big.size() < 5 * 1048576) {
    big += std::string(1000, 'w') + "\xC3\xA9\"\n\\\xF0\x9F\x98\x80";
    escaped += std::string(1000, 'w') + "\\u00e9\\\"\\n\\\\\\ud83d\\ude00";
  }
  const std::string content =
      "{\"id\": 1, \"text\": \"" + escaped + "\"}\r\n{\"text\": \"after\"}\n";
  for (const char* tool : {"", "gzip", "xz"}) {
    for (const char* suffix : {".jsonl", ".json"}) {
      const std::string path = dir.file(std::string("big-") + tool + suffix);
      write_file(path, *tool ? compressed_bytes(tool, dir, content) : content);
      const Records got = read_records(path);
      EXPECT_TRUE(got.ok) << tool << suffix;
      ASSERT_EQ(got.texts.size(), 2u) << tool << suffix;
      EXPECT_EQ(got.texts[0], big) << tool << suffix;
      EXPECT_EQ(got.texts[1], "after") << tool << suffix;
    }
  }
}

// A ".json" document far larger than the memory the reader may take is
// streamed: 340 MB of pretty-printed array (keys and values on lines of
// their own, a nested "text" in each element) through a pipe, read in a
// child whose address space may grow by 64 MB.
TEST(ForEachTextRecord, JsonDocumentsAreStreamed) {
  TempDir dir;
  const std::string path = dir.file("big.json");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string element = "  {\n    \"meta\": {\"text\": \"inner\"},\n    \"text\":\n      \"" +
                              std::string(280, 'w') + "\"\n  },\n";
  constexpr size_t kElements = 1000000;
  const auto outcome = vornix_test::run_with_address_space_cap(64 << 20, [&] {
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary);
      out << "[\n";
      for (size_t i = 0; i < kElements; ++i) out << element;
      out << "  {\"text\": \"last\"}\n]\n";
    });
    size_t records = 0;
    bool last = false;
    std::string err;
    const bool ok = for_each_text_record(path, "text", [&](const std::string& text) {
      ++records;
      last = text == "last";
    }, err);
    writer.join();
    return ok && records == kElements + 1 && last;
  });
  EXPECT_EQ(outcome, vornix_test::CappedOutcome::passed);
}

// The LZMA2 dictionary size byte of the first block header of an xz file
// made by the xz tool, set to `code` (28: 64 MiB, the largest preset's; 40:
// 4 GiB), with the header's CRC32 made anew.
std::string with_xz_dictionary(std::string xz, uint8_t code) {
  const size_t header = 12;
  const size_t size = (static_cast<uint8_t>(xz[header]) + 1) * 4;
  size_t filter = header + 2;
  while (filter + 2 < header + size && !(xz[filter] == 0x21 && xz[filter + 1] == 0x01)) ++filter;
  EXPECT_LT(filter + 2, header + size) << "no LZMA2 filter in the block header";
  xz[filter + 2] = static_cast<char>(code);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + header),
                          static_cast<uInt>(size - 4));
  for (int i = 0; i < 4; ++i) xz[header + size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

// The xz decoder takes what every preset needs and refuses a header that
// claims more, naming the limit, before decoding anything.
TEST(ForEachTextRecord, XzDictionaryBeyondTheMemoryLimitFails) {
  TempDir dir;
  const std::string xz = compressed_bytes("xz", dir, "{\"text\": \"a\"}\n");
  for (const char* name : {"d.jsonl.xz", "d.json.xz", "d.jsonl"}) {
    const std::string path = dir.file(name);
    write_file(path, with_xz_dictionary(xz, 28));
    Records got = read_records(path);
    EXPECT_TRUE(got.ok) << name << ": " << got.err;
    EXPECT_EQ(got.texts, Strings{"a"}) << name;

    write_file(path, with_xz_dictionary(xz, 40));
    got = read_records(path);
    EXPECT_FALSE(got.ok) << name;
    EXPECT_TRUE(got.texts.empty()) << name;
    EXPECT_EQ(got.err, "xz data needs more memory to decode than the limit of 256 MiB: " + path);
  }
}

// A decoder that cannot get its memory says so, so that nobody looks for a
// damaged file: the 64 MiB dictionary does not fit under the cap.
TEST(ForEachTextRecord, XzDecoderOutOfMemorySaysSo) {
  if (!vornix_test::address_space_cap_works()) GTEST_SKIP() << "no address-space cap in this build";
  TempDir dir;
  const std::string xz = with_xz_dictionary(compressed_bytes("xz", dir, "{\"text\": \"a\"}\n"), 28);
  Strings paths;
  for (const char* name : {"d.jsonl.xz", "d.json.xz", "d.jsonl"}) {
    paths.push_back(dir.file(name));
    write_file(paths.back(), xz);
  }
  const auto outcome = vornix_test::run_with_address_space_cap(16 << 20, [&] {
    bool all = true;
    for (const std::string& path : paths) {
      const Records got = read_records(path);
      const bool said = !got.ok && got.err == "out of memory while reading input file: " + path;
      if (!said) std::fprintf(stderr, "%s: %s\n", path.c_str(), got.err.c_str());
      all = all && said;
    }
    return all;
  });
  EXPECT_EQ(outcome, vornix_test::CappedOutcome::passed);
}

}  // namespace
