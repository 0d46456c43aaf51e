// Files built by hand for the cases no Parquet writer produces: damaged
// sizes and offsets, pages of the next chunk, unusual page headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "input/parquet_reader.h"
#include "support/memory_limit.h"
#include "support/parquet_file_builder.h"
#include "support/test_files.h"

namespace {

using parquet_test::ChunkPlan;
using parquet_test::PagePlan;
using parquet_test::plain_values;
using parquet_test::ThriftWriter;
using vornix_test::CappedOutcome;
using vornix_test::run_with_address_space_cap;

struct ReadResult {
  bool ok = false;
  std::vector<std::string> values;
  std::string err;
};

class HandmadeParquet : public ::testing::Test {
 protected:
  ReadResult read(const std::vector<std::vector<ChunkPlan>>& groups,
                  const std::string& field = "c0", bool optional = false) {
    vornix_test::write_file(path_, parquet_test::build_parquet(groups, optional));
    return read_file(field);
  }
  ReadResult read_file(const std::string& field = "c0") {
    ReadResult r;
    r.ok = read_parquet_text_column(
        path_, field, [&](const std::string& v) { r.values.push_back(v); }, r.err);
    return r;
  }
  // The message starts with what and names the file.
  void expect_failure(const ReadResult& r, const std::string& what) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.rfind(what, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" in " + path_), std::string::npos) << r.err;
  }

  vornix_test::TempDir tmp_;
  std::string path_ = tmp_.file("hand.parquet");
};

PagePlan plain_page(const std::vector<std::string>& values) {
  PagePlan p;
  p.num_values = static_cast<int32_t>(values.size());
  p.payload = plain_values(values);
  return p;
}

ChunkPlan chunk_of(std::vector<PagePlan> pages) {
  ChunkPlan c;
  c.pages = std::move(pages);
  return c;
}

std::string gzip(const std::string& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST_F(HandmadeParquet, ReadsColumnsAndRowGroupsInOrder) {
  ChunkPlan a = chunk_of({plain_page({"a", "", "b"}), plain_page({"c"})});
  ChunkPlan b = chunk_of({plain_page({"x"})});
  ChunkPlan empty;
  empty.num_values = 0;
  const ReadResult r = read({{a, b}, {empty, b}, {a}});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.values, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  const ReadResult second = read({{a, b}, {a}, {a, b}}, "c1");
  ASSERT_TRUE(second.ok) << second.err;
  EXPECT_EQ(second.values, (std::vector<std::string>{"x", "x"}));
}

TEST_F(HandmadeParquet, PageLoopStaysInsideItsChunk) {
  // c0 claims more values than its pages hold; the pages after it belong to c1.
  ChunkPlan a = chunk_of({plain_page({"a", "b"})});
  a.num_values = 4;
  ChunkPlan b = chunk_of({plain_page({"from", "c1"})});
  const ReadResult r = read({{a, b}});
  expect_failure(r, "failed to parse parquet page header at offset ");
  EXPECT_EQ(r.values, (std::vector<std::string>{"a", "b"}));

  // A declared chunk size beyond the pages' end fails before any page.
  ChunkPlan big = chunk_of({plain_page({"a"})});
  big.total_size = 1 << 20;
  expect_failure(read({{big}}), "invalid parquet column chunk size for field: c0 in ");
}

TEST_F(HandmadeParquet, ChunkInAnotherFileFails) {
  ChunkPlan a = chunk_of({plain_page({"a"})});
  a.file_path = "other.parquet";
  const ReadResult r = read({{a}});
  expect_failure(r, "parquet column chunk stored in another file is not supported for field: c0");
  EXPECT_TRUE(r.values.empty());
}

TEST_F(HandmadeParquet, DictionaryPagesAndRetryAtDataOffset) {
  PagePlan dict;
  dict.type = 2;
  dict.num_values = 2;
  dict.encoding = 2;  // PLAIN_DICTIONARY entries read like PLAIN ones
  dict.payload = plain_values({"x", "y"});
  PagePlan data;
  data.num_values = 11;
  data.encoding = 8;
  // Bit width 1; an RLE run of three 1s; one bit-packed group 0,1,0,1,1,0,0,1
  // of which all eight are used.
  data.payload = std::string("\x01\x06\x01\x03\x9a", 5);
  ChunkPlan chunk = chunk_of({dict, data});
  const ReadResult r = read({{chunk}});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.values, (std::vector<std::string>{"y", "y", "y", "x", "y", "x", "y", "y", "x",
                                                "x", "y"}));

  // The dictionary offset points at bytes that are no page header: the chunk
  // is read again from its data page, which then lacks its dictionary.
  ChunkPlan bad = chunk_of({data});
  bad.prefix = "\xff\xff";
  bad.dictionary_offset_override = -1;
  ReadResult no_dict = read({{bad}});
  EXPECT_FALSE(no_dict.ok);
  bad.dictionary_offset_override = 4;  // the prefix, where the chunk starts
  no_dict = read({{bad}});
  expect_failure(no_dict, "dictionary encoded page without dictionary");
}

TEST_F(HandmadeParquet, PageFailuresNameTheFile) {
  PagePlan index;
  index.type = 1;
  PagePlan v2_negative = plain_page({"a"});
  v2_negative.type = 3;
  v2_negative.def_length = -1;
  PagePlan v2_long = plain_page({"a"});
  v2_long.type = 3;
  v2_long.rep_length = 3;
  v2_long.def_length = 0x7ffffffe;
  PagePlan huge_count = plain_page({"a"});
  huge_count.num_values = 0x7fffffff;
  PagePlan negative_dict;
  negative_dict.type = 2;
  negative_dict.num_values = -5;
  PagePlan unknown_type;
  unknown_type.type = 9;
  PagePlan rle_dict;
  rle_dict.type = 2;
  rle_dict.encoding = 3;
  PagePlan delta = plain_page({"a"});
  delta.encoding = 5;
  PagePlan negative_size = plain_page({"a"});
  negative_size.uncompressed_size = 0x7fffffff;
  negative_size.compressed_size = 0x7fffffff;
  struct Case {
    PagePlan page;
    int32_t codec;
    std::string message;
  };
  const Case cases[] = {
      {index, 0, "unsupported parquet page type: INDEX_PAGE (1) "},
      {unknown_type, 0, "unsupported parquet page type: 9 "},
      {rle_dict, 0, "unsupported parquet dictionary encoding: RLE (3) "},
      {delta, 0, "unsupported parquet value encoding: DELTA_BINARY_PACKED (5) "},
      {v2_negative, 0, "invalid parquet data page v2 level lengths"},
      {v2_long, 0, "invalid parquet data page v2 level lengths"},
      {huge_count, 0, "parquet data page value count is too large"},
      {negative_dict, 0, "invalid parquet dictionary page value count"},
      {negative_size, 0, "failed to read parquet page payload"},
      {plain_page({"a"}), 6, "unsupported parquet codec: ZSTD (6) "},
      {plain_page({"a"}), 3, "unsupported parquet codec: LZO (3) "},
  };
  for (const Case& c : cases) {
    ChunkPlan chunk = chunk_of({c.page});
    chunk.codec = c.codec;
    chunk.num_values = 1;
    SCOPED_TRACE(c.message);
    expect_failure(read({{chunk}}), c.message);
  }
}

TEST_F(HandmadeParquet, CompressedPagesMustMatchTheirDeclaredSize) {
  const std::string values = plain_values({"alpha", "beta", std::string(5000, 'g')});
  PagePlan page;
  page.num_values = 3;
  page.payload = gzip(values);
  page.uncompressed_size = static_cast<int32_t>(values.size());
  ChunkPlan chunk = chunk_of({page});
  chunk.codec = 2;
  ReadResult r = read({{chunk}});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.values.size(), 3u);

  for (const int32_t declared : {0, 100, static_cast<int32_t>(values.size()) + 1}) {
    chunk.pages[0].uncompressed_size = declared;
    expect_failure(read({{chunk}}), "decompressed parquet page size mismatch");
  }
  // A small Snappy page cannot make the reader reserve what its header claims.
  PagePlan snappy;
  snappy.num_values = 1;
  snappy.payload = std::string("\xff\xff\xff\x03\x00\x61", 6);
  snappy.uncompressed_size = 0x3fffffff;
  ChunkPlan snappy_chunk = chunk_of({snappy});
  snappy_chunk.codec = 1;
  expect_failure(read({{snappy_chunk}}), "snappy output length mismatch");
  snappy_chunk.pages[0].uncompressed_size = 0x7fffffff;
  expect_failure(read({{snappy_chunk}}), "parquet page is too large");
}

TEST_F(HandmadeParquet, UncompressedV2ValuesIgnoreTheCodec) {
  PagePlan page = plain_page({"plain", "text"});
  page.type = 3;
  page.is_compressed = false;
  ChunkPlan chunk = chunk_of({page});
  chunk.codec = 2;
  const ReadResult r = read({{chunk}});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.values, (std::vector<std::string>{"plain", "text"}));
}

TEST_F(HandmadeParquet, FailureKeepsEarlierRowGroupsDelivered) {
  PagePlan index;
  index.type = 1;
  ChunkPlan bad = chunk_of({index});
  bad.num_values = 1;
  const ReadResult r = read({{chunk_of({plain_page({"one"})})},
                             {chunk_of({plain_page({"two"})})},
                             {bad}});
  expect_failure(r, "unsupported parquet page type: INDEX_PAGE (1)");
  EXPECT_EQ(r.values, (std::vector<std::string>{"one", "two"}));
}

// An RLE run header for `count` values, as a varint.
std::string rle_run(uint64_t count, const std::string& value) {
  ThriftWriter w;
  w.varint(count << 1);
  return w.out + value;
}

std::string u32_le(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// The memory a file can make the reader take is bounded by what the file
// holds: each case is read in a child whose address space may grow only by
// a little more than the pages it really contains.
class ParquetMemoryBounds : public HandmadeParquet {
 protected:
  // Reads field in a child capped at extra_bytes; passes when the read ends
  // with the values (or the message that starts with `message`) given.
  CappedOutcome read_capped(size_t extra_bytes, const std::vector<std::string>& values,
                            const std::string& message = "") {
    return run_with_address_space_cap(extra_bytes, [&] {
      const ReadResult r = read_file();
      if (!message.empty()) return !r.ok && r.err.rfind(message, 0) == 0;
      return r.ok && r.values == values;
    });
  }
};

// A gzip dictionary page of 2^24 empty entries (64 MiB once decoded, 65 KB
// in the file) and one more entry: its entries point into the page, four
// bytes each, instead of becoming 2^24 strings (768 MiB).
TEST_F(ParquetMemoryBounds, DictionaryOfEmptyValues) {
  const uint32_t empties = 1u << 24;
  const std::string entries = std::string(size_t{4} * empties, '\0') + plain_values({"last"});
  PagePlan dict;
  dict.type = 2;
  dict.num_values = static_cast<int32_t>(empties + 1);
  dict.payload = gzip(entries);
  dict.uncompressed_size = static_cast<int32_t>(entries.size());
  // Bit width 25; one RLE run of three indices 2^24.
  const std::string ids = "\x19" + rle_run(3, u32_le(empties));
  PagePlan data;
  data.num_values = 3;
  data.encoding = 8;
  data.payload = gzip(ids);
  data.uncompressed_size = static_cast<int32_t>(ids.size());
  ChunkPlan chunk = chunk_of({dict, data});
  chunk.codec = 2;
  vornix_test::write_file(path_, parquet_test::build_parquet({{chunk}}));
  EXPECT_EQ(read_capped(256 << 20, {"last", "last", "last"}), CappedOutcome::passed);
}

// Levels and indices are walked run by run: pages of 31 bytes that declare
// 2^27 nulls, or 2^27 present slots all pointing at an empty entry, cost
// nothing per slot (one entry per slot would be 512 MiB a page).
TEST_F(ParquetMemoryBounds, RunsOfNullsAndEmptyValues) {
  const uint64_t slots = uint64_t{1} << 27;
  const std::string nulls = rle_run(slots, std::string(1, '\0'));
  PagePlan v1_nulls;
  v1_nulls.num_values = static_cast<int32_t>(slots);
  v1_nulls.payload = u32_le(static_cast<uint32_t>(nulls.size())) + nulls;
  PagePlan v2_nulls;
  v2_nulls.type = 3;
  v2_nulls.num_values = static_cast<int32_t>(slots);
  v2_nulls.def_length = static_cast<int32_t>(nulls.size());
  v2_nulls.is_compressed = false;
  v2_nulls.payload = nulls;
  PagePlan dict;
  dict.type = 2;
  dict.num_values = 2;
  dict.payload = plain_values({"", "x"});
  const std::string present = rle_run(slots, std::string(1, '\1'));
  PagePlan empty_run;
  empty_run.num_values = static_cast<int32_t>(slots);
  empty_run.encoding = 8;
  empty_run.payload = u32_le(static_cast<uint32_t>(present.size())) + present + "\x01" +
                      rle_run(slots, std::string(1, '\0'));
  PagePlan two_x;
  two_x.num_values = 2;
  two_x.encoding = 8;
  const std::string two = rle_run(2, std::string(1, '\1'));
  two_x.payload = u32_le(static_cast<uint32_t>(two.size())) + two + "\x01" + two;
  std::vector<PagePlan> pages(64, v1_nulls);
  pages.push_back(v2_nulls);
  pages.push_back(dict);
  pages.push_back(empty_run);
  pages.push_back(two_x);
  vornix_test::write_file(path_, parquet_test::build_parquet({{chunk_of(pages)}}, true));
  EXPECT_EQ(read_capped(64 << 20, {"x", "x"}), CappedOutcome::passed);
}

// A footer of millions of one-byte records (empty column chunks, empty
// schema elements, a path of empty names) is walked, never collected.
TEST_F(ParquetMemoryBounds, FootersOfEmptyRecords) {
  const uint64_t records = uint64_t{2} << 20;
  // A schema root with `leaves` children, followed (with_c0) by the one
  // leaf "c0".
  const auto schema_of = [](ThriftWriter& w, int64_t leaves, bool with_c0) {
    w.list(2, 12, static_cast<uint64_t>(leaves) + 1);
    w.begin();
    w.binary(4, "schema");
    w.i32(5, static_cast<int32_t>(leaves));
    w.end();
    if (!with_c0) return;
    w.begin();
    w.i32(1, 6);
    w.binary(4, "c0");
    w.end();
  };
  ThriftWriter chunks;
  schema_of(chunks, 1, true);
  chunks.list(4, 12, 1);
  chunks.begin();
  chunks.list(1, 12, records);
  chunks.out.append(records, '\0');
  chunks.end();
  chunks.out.push_back('\0');
  vornix_test::write_file(path_, "PAR1" + parquet_test::footer_bytes(chunks.out));
  EXPECT_EQ(read_capped(64 << 20, {}), CappedOutcome::passed);

  ThriftWriter schema;
  schema_of(schema, static_cast<int64_t>(records), false);
  schema.out.append(records, '\0');
  schema.out.push_back('\0');
  vornix_test::write_file(path_, "PAR1" + parquet_test::footer_bytes(schema.out));
  EXPECT_EQ(read_capped(64 << 20, {}, "parquet text field not found: c0 in "),
            CappedOutcome::passed);

  ThriftWriter path;
  schema_of(path, 1, true);
  path.list(4, 12, 1);
  path.begin();
  path.list(1, 12, 1);
  path.begin();
  path.begin(3);
  path.list(3, 8, records);
  path.out.append(records, '\0');
  path.end();
  path.end();
  path.end();
  path.out.push_back('\0');
  vornix_test::write_file(path_, "PAR1" + parquet_test::footer_bytes(path.out));
  EXPECT_EQ(read_capped(64 << 20, {}, "failed to parse parquet metadata: "),
            CappedOutcome::passed);
}

}  // namespace
