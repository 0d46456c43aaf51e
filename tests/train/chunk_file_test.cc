#include "train/chunk_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "train/little_endian.h"

namespace {

using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

std::string record(const std::string& word, uint32_t count) {
  std::string out;
  append_u32_le(out, static_cast<uint32_t>(word.size()));
  out += word;
  append_u32_le(out, count);
  return out;
}

std::string zlib_compress(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1),
            Z_OK);
  out.resize(size);
  return out;
}

std::string header_v2(uint64_t docs, uint64_t entries, uint64_t raw_size, uint64_t compressed_size,
                      const std::string& magic = "CBK2", uint32_t version = 2) {
  std::string out = magic;
  append_u32_le(out, version);
  append_u64_le(out, docs);
  append_u64_le(out, entries);
  append_u64_le(out, raw_size);
  append_u64_le(out, compressed_size);
  return out;
}

// A "CBK2" file whose header matches the given raw block.
std::string file_v2(uint64_t docs, uint64_t entries, const std::string& raw) {
  const std::string block = zlib_compress(raw);
  return header_v2(docs, entries, raw.size(), block.size()) + block;
}

std::string file_v1(uint64_t docs, uint64_t entries, const std::string& records,
                    const std::string& magic = "CBK1", uint32_t version = 1) {
  std::string out = magic;
  append_u32_le(out, version);
  append_u64_le(out, docs);
  append_u64_le(out, entries);
  return out + records;
}

std::map<std::string, uint64_t> sorted(const WordCounts& counts) {
  return std::map<std::string, uint64_t>(counts.begin(), counts.end());
}

struct Merged {
  bool ok = false;
  WordCounts totals;
  uint64_t docs = 0;
};

Merged merge_bytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("c.cbk");
  write_file(path, bytes);
  Merged m;
  m.ok = merge_chunk_file(path, m.totals, &m.docs);
  return m;
}

TEST(ChunkFile, RoundTrip) {
  TempDir dir;
  const ChunkCounts counts = {{"hello", 3},
                              {"\xC4\xA0world", 1},
                              {std::string("\0\xFF", 2), 7},
                              {"", 2},
                              {"big", 4294967295u}};
  const std::string path = dir.file("chunk_00000000.cbk");
  ASSERT_TRUE(write_chunk_file(path, counts, 12));

  ChunkHeader header;
  ASSERT_TRUE(read_checked_chunk_header(path, header));
  EXPECT_EQ(header.magic, kChunkMagicV2);
  EXPECT_EQ(header.version, 2u);
  EXPECT_EQ(header.docs, 12u);
  EXPECT_EQ(header.entries, 5u);
  EXPECT_EQ(header.raw_size, 5 * 8u + 5 + 7 + 2 + 0 + 3);
  EXPECT_EQ(read_file(path).size(), 40 + header.compressed_size);

  // Merged twice, the counts add up in 64 bits, the largest count unchanged
  // on the first merge; a null document total is allowed.
  WordCounts totals;
  uint64_t docs = 5;
  ASSERT_TRUE(merge_chunk_file(path, totals, &docs));
  EXPECT_EQ(docs, 17u);
  EXPECT_EQ(sorted(totals), (std::map<std::string, uint64_t>(counts.begin(), counts.end())));
  ASSERT_TRUE(merge_chunk_file(path, totals, nullptr));
  EXPECT_EQ(totals.at("big"), 8589934590u);
  EXPECT_EQ(totals.at("hello"), 6u);
}

TEST(ChunkFile, GoldenRecordBlock) {
  std::string bytes;
  ASSERT_TRUE(encode_chunk_file({{"ab", 3}}, 1, bytes));
  ASSERT_GE(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(0, 32), header_v2(1, 1, 10, 0).substr(0, 32));
  const uint64_t compressed_size = load_u64_le(bytes.data() + 32);
  ASSERT_EQ(bytes.size(), 40 + compressed_size);
  std::string raw(10, '\0');
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                       reinterpret_cast<const Bytef*>(bytes.data() + 40), compressed_size),
            Z_OK);
  EXPECT_EQ(raw, std::string("\x02\x00\x00\x00" "ab" "\x03\x00\x00\x00", 10));
}

TEST(ChunkFile, EmptyTables) {
  TempDir dir;
  const std::string path = dir.file("empty.cbk");
  ASSERT_TRUE(write_chunk_file(path, {}, 4));
  ChunkHeader header;
  ASSERT_TRUE(read_checked_chunk_header(path, header));
  EXPECT_EQ(header.entries, 0u);
  EXPECT_EQ(header.raw_size, 0u);
  EXPECT_EQ(header.compressed_size, zlib_compress("").size());
  WordCounts totals;
  uint64_t docs = 0;
  ASSERT_TRUE(merge_chunk_file(path, totals, &docs));
  EXPECT_TRUE(totals.empty());
  EXPECT_EQ(docs, 4u);

  // The bare 40-byte header with all counts 0 reads both ways.
  const Merged bare = merge_bytes(dir, header_v2(3, 0, 0, 0));
  EXPECT_TRUE(bare.ok);
  EXPECT_EQ(bare.docs, 3u);
  EXPECT_TRUE(read_checked_chunk_header(dir.file("c.cbk"), header));
}

TEST(ChunkFile, OldForm) {
  TempDir dir;
  const std::string records = record("ab", 3) + record("c", 4294967295u) + record("ab", 2);
  const Merged m = merge_bytes(dir, file_v1(9, 3, records));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.docs, 9u);
  // A word met twice adds both counts.
  EXPECT_EQ(sorted(m.totals), (std::map<std::string, uint64_t>{{"ab", 5}, {"c", 4294967295u}}));
  ChunkHeader header;
  header.raw_size = 99;
  ASSERT_TRUE(read_checked_chunk_header(dir.file("c.cbk"), header));
  EXPECT_EQ(header.magic, kChunkMagicV1);
  EXPECT_EQ(header.version, 1u);
  EXPECT_EQ(header.entries, 3u);
  EXPECT_EQ(header.raw_size, 0u);
  EXPECT_EQ(header.compressed_size, 0u);

  EXPECT_TRUE(merge_bytes(dir, file_v1(1, 1, record("ab", 1) + "trailing")).ok);
  EXPECT_TRUE(merge_bytes(dir, file_v1(1, 0, "")).ok);
}

// Each case: the file, whether its header reads (unchecked), and whether it
// merges. Checked headers and merges agree on everything the header alone
// decides.
struct RefusalCase {
  const char* what;
  std::string bytes;
  bool header_reads;
  bool merges;
};

std::vector<RefusalCase> refusal_cases() {
  const std::string raw = record("ab", 3) + record("cde", 1);
  const std::string block = zlib_compress(raw);
  const std::string good = file_v2(1, 2, raw);
  return {
      {"good", good, true, true},
      {"fewer than 24 bytes", good.substr(0, 23), false, false},
      {"unknown magic", header_v2(1, 0, 0, 0, "CBK3"), false, false},
      {"CBK2 with version 1", header_v2(1, 0, 0, 0, "CBK2", 1), false, false},
      {"CBK1 with version 2", file_v1(1, 0, "", "CBK1", 2), false, false},
      {"CBK2 header cut at 30 bytes", good.substr(0, 30), false, false},
      {"raw size without a block", header_v2(1, 2, raw.size(), 0), true, false},
      {"trailing bytes after the block", good + "x", true, false},
      {"block shorter than announced", header_v2(1, 2, raw.size(), block.size() + 1) + block, true,
       false},
      {"raw size beyond zlib's ratio", header_v2(1, 1, 1033 * block.size(), block.size()) + block,
       true, false},
      {"raw size below 8 bytes per entry", header_v2(1, 3, 23, block.size()) + block, true, false},
      {"entries without a raw size", header_v2(1, 1, 0, block.size()) + block, true, false},
      {"raw size without entries", header_v2(1, 0, raw.size(), block.size()) + block, true, false},
      {"block inflates to fewer bytes", header_v2(1, 2, raw.size() + 1, block.size()) + block, true,
       false},
      {"block inflates to more bytes", header_v2(1, 2, raw.size() - 1, block.size()) + block, true,
       false},
      {"records end before the block does", file_v2(1, 1, raw), true, false},
      {"last record runs past the block", file_v2(1, 2, raw.substr(0, raw.size() - 1)), true,
       false},
      {"key length past the block", file_v2(1, 1, std::string("\x64\0\0\0", 4) + "abcd"), true,
       false},
      {"not a zlib stream", header_v2(1, 1, 9, 9) + std::string(9, 'z'), true, false},
      {"huge sizes", header_v2(1, uint64_t{1} << 61, uint64_t{1} << 62, 8) + std::string(8, 'z'),
       true, false},
      {"CBK1 cut inside a record", file_v1(1, 2, record("ab", 3) + record("cd", 1).substr(0, 7)),
       true, false},
      {"CBK1 with more entries than bytes", file_v1(1, uint64_t{1} << 62, record("ab", 3)), true,
       false},
      {"CBK1 with a huge key length", file_v1(1, 1, std::string("\xFF\xFF\xFF\xFF", 4) + "abcd"),
       true, false},
  };
}

TEST(ChunkFile, RefusedHeadersAndBlocks) {
  TempDir dir;
  const std::string path = dir.file("c.cbk");
  for (const RefusalCase& c : refusal_cases()) {
    write_file(path, c.bytes);
    ChunkHeader header;
    EXPECT_EQ(read_chunk_header(path, header), c.header_reads) << c.what;
    WordCounts totals;
    EXPECT_EQ(merge_chunk_file(path, totals, nullptr), c.merges) << c.what;
    // A checked header never passes what the merge refuses for its sizes.
    if (c.merges) {
      EXPECT_TRUE(read_checked_chunk_header(path, header)) << c.what;
    }
  }
  WordCounts totals;
  EXPECT_FALSE(merge_chunk_file(dir.file("missing.cbk"), totals, nullptr));
  ChunkHeader header;
  EXPECT_FALSE(read_chunk_header(dir.file("missing.cbk"), header));
  EXPECT_FALSE(merge_chunk_file(dir.path().string(), totals, nullptr));  // a folder
}

TEST(ChunkFile, EveryTruncationFails) {
  TempDir dir;
  std::string v2;
  ChunkCounts counts;
  for (int i = 0; i < 40; ++i) counts["word" + std::to_string(i)] = static_cast<uint32_t>(i + 1);
  ASSERT_TRUE(encode_chunk_file(counts, 40, v2));
  std::string records;
  for (int i = 0; i < 5; ++i) records += record("w" + std::to_string(i), 1);
  const std::string v1 = file_v1(5, 5, records);
  for (const std::string* whole : {static_cast<const std::string*>(&v2), &v1}) {
    for (size_t n = 0; n < whole->size(); ++n) {
      const Merged m = merge_bytes(dir, whole->substr(0, n));
      EXPECT_FALSE(m.ok) << "cut at " << n << " of " << whole->size();
      ChunkHeader header;
      if (whole == &v2) {
        EXPECT_FALSE(read_checked_chunk_header(dir.file("c.cbk"), header)) << n;
      }
    }
  }
}

TEST(ChunkFile, ByteFlipsFailCleanly) {
  TempDir dir;
  ChunkCounts counts;
  for (int i = 0; i < 30; ++i) counts["w" + std::to_string(i * 7)] = static_cast<uint32_t>(i);
  std::string good;
  ASSERT_TRUE(encode_chunk_file(counts, 30, good));
  const std::map<std::string, uint64_t> expected(counts.begin(), counts.end());
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 600; ++trial) {
    std::string bytes = good;
    const int flips = 1 + trial % 3;
    bool header_only_docs = true;
    for (int f = 0; f < flips; ++f) {
      const size_t at = rng() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
      header_only_docs = header_only_docs && at >= 8 && at < 16;
    }
    const Merged m = merge_bytes(dir, bytes);
    // Only a changed document count can pass; then the words are intact.
    if (header_only_docs) {
      EXPECT_TRUE(m.ok) << trial;
    }
    if (m.ok) {
      EXPECT_EQ(sorted(m.totals), expected) << trial;
    }
  }
}

}  // namespace
