/*
 * Tests the Thrift compact-protocol reader and the Parquet footer parser built on it.
 * ThriftMemReader reads a byte buffer from a position, and ThriftStreamReader reads a stream up to
 * a byte limit; both provide skip. Hostile headers, truncation and deep nesting must fail with the
 * position still inside the data. The metadata tests build footers with parquet_test helpers, then
 * check parse_parquet_file_metadata, build_leaf_columns, the callback walk and the offset-list
 * helpers, including a depth bound of 64 path parts.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "input/parquet_metadata.h"
#include "input/thrift_compact.h"
#include "support/parquet_file_builder.h"

namespace {

// Builds a reader over the string's bytes starting at position 0; the string must outlive the
// reader.
ThriftMemReader mem(const std::string& bytes) {
  return ThriftMemReader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
}

TEST(ThriftCompact, Varints) {
  uint64_t v = 0;
  // Ten bytes are the longest 64-bit varint and the tenth may carry only the top bit, so the
  // all-ones form gives the maximum value and setting more bits in the tenth byte is refused.
  const std::string all_ones("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
  ThriftMemReader r = mem(all_ones);
  ASSERT_TRUE(r.read_varint(v));
  EXPECT_EQ(v, ~uint64_t{0});
  const std::string bad_tenth("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81", 10);
  r = mem(bad_tenth);
  EXPECT_FALSE(r.read_varint(v));
  // A varint whose continuation bits run past the data fails.
  const std::string cut("\x80\x80", 2);
  r = mem(cut);
  EXPECT_FALSE(r.read_varint(v));

  // Zigzag maps 0, 1, 2, 3 to 0, -1, 1, -2; got starts at 7 to show that each read overwrites it.
  const std::string zigzags("\x00\x01\x02\x03", 4);
  r = mem(zigzags);
  for (const int32_t want : {0, -1, 1, -2}) {
    int32_t got = 7;
    ASSERT_TRUE(r.read_zigzag_i32(got));
    EXPECT_EQ(got, want);
  }
}

TEST(ThriftCompact, FieldHeaders) {
  const std::string bytes("\x25\x05\x10\x00", 4);
  ThriftMemReader r = mem(bytes);
  // last is the previous field id that short-form headers are relative to; it is reset to 3 before
  // each read so every header is measured from the same base.
  int16_t last = 3, id = 0;
  uint8_t type = 0;
  bool is_bool = true, value = true;
  ASSERT_TRUE(r.read_field_header(last, id, type, is_bool, value));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(type, kThriftI32);
  EXPECT_FALSE(is_bool);
  last = 3;
  ASSERT_TRUE(r.read_field_header(last, id, type, is_bool, value));
  EXPECT_EQ(id, 8);
  // The header's id becomes the new last.
  EXPECT_EQ(last, 8);
  last = 3;
  ASSERT_TRUE(r.read_field_header(last, id, type, is_bool, value));
  EXPECT_EQ(type, kThriftStop);
  // A stop header leaves last untouched.
  EXPECT_EQ(last, 3);
}

// Hostile collection headers and nesting end in failure, not in a long loop,
// a huge reservation or a deep recursion.
TEST(ThriftCompact, HostileSkipsFail) {
  struct Case {
    const char* what;
    std::string bytes;
    uint8_t type;
  };
  const Case cases[] = {
      {"list longer than the data", std::string("\xf5\xff\xff\xff\xff\x0f\x00\x00", 8), kThriftList},
      {"list of type 0", std::string("\xf0\xff\xff\xff\xff\x0f", 6), kThriftList},
      {"map of type 0", std::string("\x05\x00", 2), kThriftMap},
      {"map longer than the data", std::string("\xff\xff\xff\x0f\x55\x00\x00", 7), kThriftMap},
      {"binary longer than the data", std::string("\x05\x61\x62", 3), kThriftBinary},
      {"type code 13", std::string("\x0d", 1), kThriftStruct},
      {"struct cut off", std::string("\x15\x02", 2), kThriftStruct},
      {"deep nesting", std::string(100000, '\x1c'), kThriftStruct},
      {"deep lists", std::string(100000, '\x19'), kThriftList},
  };
  for (const Case& c : cases) {
    ThriftMemReader r = mem(c.bytes);
    // skip(type, false) must return false on each hostile input and leave pos no further than
    // size, whatever length was claimed.
    EXPECT_FALSE(r.skip(c.type, false)) << c.what;
    EXPECT_LE(r.pos, r.size) << c.what;
  }
  // Values of every type within a struct are skipped to the byte.
  parquet_test::ThriftWriter w;
  w.i32(1, -5);
  w.i64(2, 1LL << 40);
  w.field(3, kThriftDouble);
  w.out.append(8, '\x01');
  w.binary(4, "skip me");
  w.boolean(5, true);
  // A boolean list stores one byte per element, unlike boolean fields, whose value rides in the
  // header.
  w.list(6, kThriftTrue, 3);
  w.out.append("\x01\x02\x01", 3);
  w.field(7, kThriftMap);
  // The map header is a count of 2, then one byte packing the key and value types, then the two
  // pairs.
  w.varint(2);
  w.out.push_back(static_cast<char>(0x85));
  w.out += "\x01" "a" "\x02" "\x01" "b" "\x04";
  w.begin(8);
  w.i32(1, 1);
  w.end();
  // The stop byte ends the outer struct; "tail" must stay unread, so pos lands exactly 4 bytes
  // before the end.
  w.out.push_back(0);
  w.out += "tail";
  ThriftMemReader r = mem(w.out);
  ASSERT_TRUE(r.skip(kThriftStruct, false));
  EXPECT_EQ(r.pos, w.out.size() - 4);

  std::istringstream in(w.out);
  // A stream reader limited to the struct's length skips it exactly, while a 20-byte limit cuts
  // the struct and must fail without reading past the limit.
  ThriftStreamReader s{&in, 0, w.out.size() - 4};
  ASSERT_TRUE(s.skip(kThriftStruct, false));
  EXPECT_EQ(s.pos, w.out.size() - 4);
  std::istringstream again(w.out);
  ThriftStreamReader limited{&again, 0, 20};
  EXPECT_FALSE(limited.skip(kThriftStruct, false));
  EXPECT_LE(limited.pos, 20u);
}

// The footer metadata of a build_parquet file (under 64 KiB) whose row
// groups each hold `columns` chunks of one one-value page.
std::string footer_of(size_t row_groups, size_t columns) {
  parquet_test::PagePlan page;
  page.num_values = 1;
  page.payload = parquet_test::plain_values({"a"});
  parquet_test::ChunkPlan chunk;
  chunk.pages = {page};
  using Group = std::vector<parquet_test::ChunkPlan>;
  const std::string file =
      parquet_test::build_parquet(std::vector<Group>(row_groups, Group(columns, chunk)));
  // A Parquet file ends with a 4-byte little-endian footer length and then the 4-byte magic; only
  // the low two bytes are read since the footer stays under 64 KiB, e.g. 0x2c, 0x01 give 44 + 256
  // = 300.
  const uint32_t n = static_cast<uint8_t>(file[file.size() - 8]) |
                     static_cast<uint8_t>(file[file.size() - 7]) << 8;
  return file.substr(file.size() - 8 - n, n);
}

// Parses the bytes, expects the given outcome, and returns whatever was filled either way.
ParquetFileMeta parse(const std::string& bytes, bool expect_ok) {
  ParquetFileMeta meta;
  ThriftMemReader r = mem(bytes);
  EXPECT_EQ(parse_parquet_file_metadata(r, meta), expect_ok);
  return meta;
}

TEST(ParquetMetadata, KeepsWhatTheReaderNeedsAndSkipsTheRest) {
  const std::string footer = footer_of(2, 1);
  // Bytes after the footer are ignored.
  const ParquetFileMeta meta = parse(footer + "trailing bytes", true);
  ASSERT_EQ(meta.schema.size(), 2u);
  EXPECT_EQ(meta.schema[0].num_children, 1);
  EXPECT_EQ(meta.schema[1].name, "c0");
  // Type 6 is Parquet's BYTE_ARRAY.
  EXPECT_EQ(meta.schema[1].type, 6);
  ASSERT_EQ(meta.row_groups.size(), 2u);
  const ParquetColumnChunkMeta& c = meta.row_groups[1].columns.at(0);
  EXPECT_EQ(c.path_in_schema, std::vector<std::string>{"c0"});
  EXPECT_EQ(c.num_values, 1);
  EXPECT_GT(c.data_page_offset, 4);
  // -1 marks a chunk without a dictionary page.
  EXPECT_EQ(c.dictionary_page_offset, -1);
  EXPECT_EQ(c.total_compressed_size, c.total_uncompressed_size);
  // Every proper prefix of the footer must fail.
  for (size_t cut = 0; cut < footer.size(); ++cut) parse(footer.substr(0, cut), false);

  parquet_test::ThriftWriter wrong_num_rows;
  // Field 3 holds the row count as i64; written as i32 it is refused rather than skipped.
  wrong_num_rows.i32(3, 5);
  parse(wrong_num_rows.out + '\0', false);
  parquet_test::ThriftWriter schema_struct;
  // Field 2, the schema, given as a struct instead of a list fails.
  schema_struct.begin(2);
  schema_struct.end();
  parse(schema_struct.out + '\0', false);
  parquet_test::ThriftWriter schema_of_ints;
  // A schema list of ints instead of structs is skipped, not refused: the parse succeeds with an
  // empty schema and still reads num_rows from field 3.
  schema_of_ints.list(2, kThriftI32, 2);
  schema_of_ints.out += "\x02\x04";
  schema_of_ints.i64(3, 9);
  const ParquetFileMeta skipped = parse(schema_of_ints.out + '\0', true);
  EXPECT_TRUE(skipped.schema.empty());
  EXPECT_EQ(skipped.num_rows, 9);
}

ParquetSchemaElement element(const std::string& name, int32_t type, int32_t repetition,
                             int32_t children) {
  ParquetSchemaElement e;
  e.name = name;
  e.type = type;
  e.repetition_type = repetition;
  e.num_children = children;
  return e;
}

TEST(ParquetMetadata, LeafColumnsCarryPathsAndLevels) {
  // Repetition codes follow Parquet: 0 required, 1 optional, 2 repeated; groups here use type -1
  // and a child count.
  const std::vector<ParquetSchemaElement> schema = {
      element("root", -1, 0, 2), element("a", 6, 1, 0), element("b", -1, 2, 1),
      element("c", 6, 1, 0)};
  std::vector<ParquetLeafColumn> leaves;
  size_t next = 0;
  ASSERT_TRUE(build_leaf_columns(schema, leaves, next));
  // next is the index after the last schema element consumed, here all four.
  EXPECT_EQ(next, 4u);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].path, std::vector<std::string>{"a"});
  EXPECT_EQ(leaves[0].max_definition_level, 1);
  EXPECT_EQ(leaves[0].max_repetition_level, 0);
  EXPECT_EQ(leaves[1].path, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(leaves[1].physical_type, 6);
  // c sits under repeated b, so its definition level counts b and c (2) and its repetition level
  // counts b (1); the root adds nothing.
  EXPECT_EQ(leaves[1].max_definition_level, 2);
  EXPECT_EQ(leaves[1].max_repetition_level, 1);

  leaves.clear();
  // A root with no children is itself the only leaf, with an empty path; the element after it is
  // not consumed, so next is 1.
  ASSERT_TRUE(build_leaf_columns({element("root", 6, 0, 0), element("after", 6, 0, 0)}, leaves,
                                 next));
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves[0].path.empty());
  EXPECT_EQ(next, 1u);

  // A root claiming three children with only two present fails.
  EXPECT_FALSE(build_leaf_columns({element("root", -1, 0, 3), element("a", 6, 0, 0),
                                   element("b", 6, 0, 0)},
                                  leaves, next));
  // A chain of groups deeper than any real schema fails; 64 levels pass.
  std::vector<ParquetSchemaElement> chain(100000, element("g", -1, 1, 1));
  EXPECT_FALSE(build_leaf_columns(chain, leaves, next));
  // 65 groups plus a leaf fail. Dropping one group leaves the root and 63 optional groups over a
  // required leaf, giving path length 63 + 1 = 64 and definition level 63.
  chain.assign(65, element("g", -1, 1, 1));
  chain.push_back(element("leaf", 6, 0, 0));
  leaves.clear();
  EXPECT_FALSE(build_leaf_columns(chain, leaves, next));
  chain.erase(chain.begin());
  ASSERT_TRUE(build_leaf_columns(chain, leaves, next));
  EXPECT_EQ(leaves.at(0).path.size(), 64u);
  EXPECT_EQ(leaves.at(0).max_definition_level, 63);
}

// The walk hands out one record at a time and stops when told; a list given
// twice and a path deeper than any schema are refused.
TEST(ParquetMetadata, WalkHandsOutRecordsOneByOne) {
  // The footer has two row groups of two columns each.
  const std::string footer = footer_of(2, 2);
  std::vector<std::string> seen;
  ParquetMetadataVisitor visitor;
  visitor.on_schema_element = [&](const ParquetSchemaElement& e) {
    seen.push_back("schema " + e.name);
    return true;
  };
  visitor.on_column_chunk = [&](size_t group, size_t column, const ParquetColumnChunkMeta& c) {
    seen.push_back("chunk " + std::to_string(group) + "." + std::to_string(column) + " " +
                   c.path_in_schema.at(0));
    return true;
  };
  ThriftMemReader r = mem(footer);
  ASSERT_TRUE(walk_parquet_file_metadata(r, visitor));
  // Schema elements come first, root included, then chunks in group-then-column order.
  EXPECT_EQ(seen, (std::vector<std::string>{"schema schema", "schema c0", "schema c1",
                                            "chunk 0.0 c0", "chunk 0.1 c1", "chunk 1.0 c0",
                                            "chunk 1.1 c1"}));
  // Without callbacks the parts are stepped over; a callback can stop the walk.
  r = mem(footer);
  EXPECT_TRUE(walk_parquet_file_metadata(r, ParquetMetadataVisitor{}));
  // A callback that returns false stops the walk and makes it return false.
  visitor.on_column_chunk = [](size_t, size_t, const ParquetColumnChunkMeta&) { return false; };
  r = mem(footer);
  EXPECT_FALSE(walk_parquet_file_metadata(r, visitor));

  parquet_test::ThriftWriter twice;
  // A schema list given twice is refused.
  twice.list(2, kThriftStruct, 0);
  twice.list(2, kThriftStruct, 0);
  parse(twice.out + '\0', false);
  // Builds a footer with one row group (field 4) holding one chunk (field 1), whose meta_data
  // (field 3) lists depth path parts in its field 3.
  const auto chunk_with_path = [](int depth) {
    parquet_test::ThriftWriter w;
    w.list(4, kThriftStruct, 1);
    w.begin();
    w.list(1, kThriftStruct, 1);
    w.begin();
    w.begin(3);
    w.list(3, kThriftBinary, depth);
    for (int i = 0; i < depth; ++i) w.binary("p");
    w.end();
    w.end();
    w.end();
    return w.out + '\0';
  };
  // 64 path parts pass and 65 fail, the same depth bound as for the schema.
  EXPECT_EQ(parse(chunk_with_path(64), true).row_groups.at(0).columns.at(0).path_in_schema.size(),
            64u);
  parse(chunk_with_path(65), false);
}

TEST(ParquetMetadata, CandidateOffsetLists) {
  std::vector<int64_t> list;
  // push_candidate_offset keeps only 4 and 99: it drops -1, the offset 100 equal to the limit, and
  // the repeated 4.
  for (const int64_t offset : {int64_t{-1}, int64_t{100}, int64_t{4}, int64_t{4}, int64_t{99}}) {
    push_candidate_offset(list, 100, offset);
  }
  EXPECT_EQ(list, (std::vector<int64_t>{4, 99}));
  list.clear();
  // push_offset_except drops -1, the excluded 7 and the repeated 9, but has no upper bound, so 100
  // stays.
  for (const int64_t offset : {int64_t{-1}, int64_t{7}, int64_t{9}, int64_t{9}, int64_t{100}}) {
    push_offset_except(7, list, offset);
  }
  EXPECT_EQ(list, (std::vector<int64_t>{9, 100}));
}

}  // namespace
