#pragma once
// Builds small Parquet files by hand, for tests that need a file no writer
// would make (wrong sizes, pages of other chunks, unusual headers). Only the
// fields the reader looks at are written.

#include <cstdint>
#include <string>
#include <vector>

namespace parquet_test {

// Thrift compact protocol writer.
struct ThriftWriter {
  std::string out;
  std::vector<int16_t> last_ids{0};

  void varint(uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void field(int16_t id, uint8_t type) {
    const int delta = id - last_ids.back();
    if (delta > 0 && delta <= 15) {
      out.push_back(static_cast<char>(delta << 4 | type));
    } else {
      out.push_back(static_cast<char>(type));
      zigzag(id);
    }
    last_ids.back() = id;
  }
  void i32(int16_t id, int64_t v) { field(id, 5); zigzag(v); }
  void i64(int16_t id, int64_t v) { field(id, 6); zigzag(v); }
  void boolean(int16_t id, bool v) { field(id, v ? 1 : 2); }
  void binary(const std::string& s) { varint(s.size()); out += s; }
  void binary(int16_t id, const std::string& s) { field(id, 8); binary(s); }
  void list(int16_t id, uint8_t element_type, uint64_t count) {
    field(id, 9);
    list_header(element_type, count);
  }
  void list_header(uint8_t element_type, uint64_t count) {
    if (count < 15) {
      out.push_back(static_cast<char>(count << 4 | element_type));
    } else {
      out.push_back(static_cast<char>(0xF0 | element_type));
      varint(count);
    }
  }
  // A struct value: as a field (begin(id)) or as a list element (begin()).
  void begin(int16_t id) { field(id, 12); last_ids.push_back(0); }
  void begin() { last_ids.push_back(0); }
  void end() { out.push_back(0); last_ids.pop_back(); }
};

// The end of a file whose footer metadata is `metadata`: the metadata, its
// length and the magic.
inline std::string footer_bytes(const std::string& metadata) {
  std::string out = metadata;
  const uint32_t n = static_cast<uint32_t>(metadata.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  return out + "PAR1";
}

struct PagePlan {
  int32_t type = 0;  // 0 data v1, 1 index, 2 dictionary, 3 data v2
  int32_t num_values = 0;
  int32_t encoding = 0;
  int32_t uncompressed_size = -1;  // -1: the payload's size
  int32_t compressed_size = -1;    // -1: the payload's size
  int32_t def_length = 0;          // data v2
  int32_t rep_length = 0;          // data v2
  bool is_compressed = true;       // data v2
  std::string payload;
};

inline std::string page_header(const PagePlan& p) {
  ThriftWriter w;
  const int32_t size = static_cast<int32_t>(p.payload.size());
  w.i32(1, p.type);
  w.i32(2, p.uncompressed_size >= 0 ? p.uncompressed_size : size);
  w.i32(3, p.compressed_size >= 0 ? p.compressed_size : size);
  if (p.type == 0) {
    w.begin(5);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.i32(3, 3);
    w.i32(4, 3);
    w.end();
  } else if (p.type == 2) {
    w.begin(7);
    w.i32(1, p.num_values);
    w.i32(2, p.encoding);
    w.end();
  } else if (p.type == 3) {
    w.begin(8);
    w.i32(1, p.num_values);
    w.i32(2, 0);
    w.i32(3, p.num_values);
    w.i32(4, p.encoding);
    w.i32(5, p.def_length);
    w.i32(6, p.rep_length);
    w.boolean(7, p.is_compressed);
    w.end();
  }
  w.out.push_back(0);
  return w.out;
}

inline std::string plain_values(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    const uint32_t n = static_cast<uint32_t>(v.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    out += v;
  }
  return out;
}

struct ChunkPlan {
  std::vector<PagePlan> pages;
  int32_t codec = 0;
  int64_t num_values = -1;        // -1: the sum of the data pages' counts
  int64_t total_size = -1;        // -1: the pages' bytes
  bool dictionary_offset = true;  // give dictionary_page_offset when a dictionary page starts it
  int64_t dictionary_offset_override = -2;  // >= -1: written as the dictionary offset
  std::string file_path;
  std::string prefix;  // raw bytes at the chunk's start, before its pages
};

// A file with BYTE_ARRAY columns "c0", "c1", ..., required or (with
// `optional`) optional, and one row group per entry of row_groups, each
// holding one chunk per column.
inline std::string build_parquet(const std::vector<std::vector<ChunkPlan>>& row_groups,
                                 bool optional = false) {
  std::string file = "PAR1";
  struct Placed {
    const ChunkPlan* plan;
    int64_t start, data_offset, size, num_values;
  };
  std::vector<std::vector<Placed>> placed;
  size_t columns = 0;
  for (const auto& group : row_groups) {
    columns = std::max(columns, group.size());
    placed.emplace_back();
    for (const ChunkPlan& chunk : group) {
      Placed p{&chunk, static_cast<int64_t>(file.size()), -1, 0, 0};
      file += chunk.prefix;
      for (const PagePlan& page : chunk.pages) {
        if (page.type != 2 && p.data_offset < 0) p.data_offset = static_cast<int64_t>(file.size());
        if (page.type == 0 || page.type == 3) p.num_values += page.num_values;
        file += page_header(page) + page.payload;
      }
      p.size = static_cast<int64_t>(file.size()) - p.start;
      if (p.data_offset < 0) p.data_offset = p.start;
      placed.back().push_back(p);
    }
  }
  ThriftWriter w;
  w.i32(1, 1);
  w.list(2, 12, columns + 1);
  w.begin();
  w.binary(4, "schema");
  w.i32(5, static_cast<int32_t>(columns));
  w.end();
  for (size_t c = 0; c < columns; ++c) {
    w.begin();
    w.i32(1, 6);
    w.i32(3, optional ? 1 : 0);
    w.binary(4, "c" + std::to_string(c));
    w.end();
  }
  w.i64(3, 0);
  w.list(4, 12, placed.size());
  for (const auto& group : placed) {
    w.begin();
    w.list(1, 12, group.size());
    for (size_t c = 0; c < group.size(); ++c) {
      const Placed& p = group[c];
      const ChunkPlan& plan = *p.plan;
      w.begin();
      if (!plan.file_path.empty()) w.binary(1, plan.file_path);
      w.i64(2, p.start);
      w.begin(3);
      w.i32(1, 6);
      w.list(2, 5, 1);
      w.zigzag(0);
      w.list(3, 8, 1);
      w.binary("c" + std::to_string(c));
      w.i32(4, plan.codec);
      w.i64(5, plan.num_values >= 0 ? plan.num_values : p.num_values);
      w.i64(6, p.size);
      w.i64(7, plan.total_size >= 0 ? plan.total_size : p.size);
      w.i64(9, p.data_offset);
      if (plan.dictionary_offset_override >= -1) {
        w.i64(11, plan.dictionary_offset_override);
      } else if (plan.dictionary_offset && !plan.pages.empty() && plan.pages[0].type == 2) {
        w.i64(11, p.start);
      }
      w.end();
      w.end();
    }
    w.i64(2, 0);
    w.i64(3, 0);
    w.end();
  }
  w.out.push_back(0);
  return file + footer_bytes(w.out);
}

}  // namespace parquet_test
