// Files built by hand for the cases no Parquet writer produces: damaged
// sizes and offsets, pages of the next chunk, unusual page headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "input/parquet_reader.h"
#include "support/parquet_file_builder.h"
#include "support/test_files.h"

namespace {

using parquet_test::ChunkPlan;
using parquet_test::PagePlan;
using parquet_test::plain_values;

struct ReadResult {
  bool ok = false;
  std::vector<std::string> values;
  std::string err;
};

class HandmadeParquet : public ::testing::Test {
 protected:
  ReadResult read(const std::vector<std::vector<ChunkPlan>>& groups,
                  const std::string& field = "c0") {
    vornix_test::write_file(path_, parquet_test::build_parquet(groups));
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
  PagePlan negative_size = plain_page({"a"});
  negative_size.uncompressed_size = 0x7fffffff;
  negative_size.compressed_size = 0x7fffffff;
  struct Case {
    PagePlan page;
    int32_t codec;
    std::string message;
  };
  const Case cases[] = {
      {index, 0, "unsupported parquet page type: 1 "},
      {v2_negative, 0, "invalid parquet data page v2 level lengths"},
      {v2_long, 0, "invalid parquet data page v2 level lengths"},
      {huge_count, 0, "parquet data page value count is too large"},
      {negative_dict, 0, "invalid parquet dictionary page value count"},
      {negative_size, 0, "failed to read parquet page payload"},
      {plain_page({"a"}), 6, "unsupported parquet codec: 6"},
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
  expect_failure(r, "unsupported parquet page type: 1");
  EXPECT_EQ(r.values, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
