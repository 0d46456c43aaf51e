#include "input/parquet_metadata.h"

#include <algorithm>

namespace {

// Reads a list of elements of the expected type through read_element into
// out (cleared first). A list of another element type is skipped, leaving out
// empty.
template <typename T, typename ReadElement>
bool read_list(ThriftMemReader& r, uint8_t expected_type, std::vector<T>& out,
               ReadElement&& read_element) {
  out.clear();
  uint64_t count = 0;
  uint8_t element_type = 0;
  if (!r.read_list_header(count, element_type)) return false;
  if (element_type != expected_type) {
    for (uint64_t i = 0; i < count; ++i) {
      if (!r.skip(element_type, false)) return false;
    }
    return true;
  }
  // The header check bounds count by the bytes that remain.
  out.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    T element;
    if (!read_element(element)) return false;
    out.push_back(std::move(element));
  }
  return true;
}

// Result of a kept field: consumed when read, failure on a wrong type.
int kept(bool type_ok, bool read_ok) { return type_ok && read_ok ? 1 : -1; }

int read_i32(ThriftMemReader& r, uint8_t type, int32_t& out) {
  return kept(type == kThriftI32, type == kThriftI32 && r.read_zigzag_i32(out));
}

int read_i64(ThriftMemReader& r, uint8_t type, int64_t& out) {
  return kept(type == kThriftI64, type == kThriftI64 && r.read_zigzag_i64(out));
}

bool parse_schema_element(ThriftMemReader& r, ParquetSchemaElement& e) {
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 1: result = read_i32(r, type, e.type); break;
      case 3: result = read_i32(r, type, e.repetition_type); break;
      case 4: result = kept(type == kThriftBinary, type == kThriftBinary && r.read_binary(e.name)); break;
      case 5: result = read_i32(r, type, e.num_children); break;
      default: break;
    }
    return result;
  });
}

bool parse_column_meta_data(ThriftMemReader& r, ParquetColumnChunkMeta& c) {
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 1: result = read_i32(r, type, c.type); break;
      case 3:
        result = kept(type == kThriftList,
                      type == kThriftList &&
                          read_list(r, kThriftBinary, c.path_in_schema,
                                    [&](std::string& s) { return r.read_binary(s); }));
        break;
      case 4: result = read_i32(r, type, c.codec); break;
      case 5: result = read_i64(r, type, c.num_values); break;
      case 6: result = read_i64(r, type, c.total_uncompressed_size); break;
      case 7: result = read_i64(r, type, c.total_compressed_size); break;
      case 9: result = read_i64(r, type, c.data_page_offset); break;
      case 11: result = read_i64(r, type, c.dictionary_page_offset); break;
      default: break;
    }
    return result;
  });
}

bool parse_column_chunk(ThriftMemReader& r, ParquetColumnChunkMeta& c) {
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 1:
        // Kept so the reader can refuse data that lives in another file.
        result = kept(type == kThriftBinary, type == kThriftBinary && r.read_binary(c.file_path));
        break;
      case 2: result = read_i64(r, type, c.file_offset); break;
      case 3:
        result = kept(type == kThriftStruct, type == kThriftStruct && parse_column_meta_data(r, c));
        break;
      default: break;
    }
    return result;
  });
}

bool parse_row_group(ThriftMemReader& r, ParquetRowGroupMeta& g) {
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 1:
        result = kept(type == kThriftList,
                      type == kThriftList &&
                          read_list(r, kThriftStruct, g.columns, [&](ParquetColumnChunkMeta& c) {
                            return parse_column_chunk(r, c);
                          }));
        break;
      case 3: result = read_i64(r, type, g.num_rows); break;
      default: break;
    }
    return result;
  });
}

bool build_leaves_at(const std::vector<ParquetSchemaElement>& schema, size_t index,
                     std::vector<std::string>& path, int16_t def, int16_t rep,
                     std::vector<ParquetLeafColumn>& leaves, size_t& next, int depth) {
  if (index >= schema.size() || depth > kParquetMaxSchemaDepth) return false;
  const ParquetSchemaElement& e = schema[index];
  if (index != 0) {
    if (e.repetition_type == 1) {
      ++def;
    } else if (e.repetition_type == 2) {
      ++def;
      ++rep;
    }
    path.push_back(e.name);
  }
  if (e.num_children <= 0) {
    leaves.push_back(ParquetLeafColumn{path, e.type, def, rep});
    next = index + 1;
  } else {
    next = index + 1;
    for (int32_t i = 0; i < e.num_children; ++i) {
      if (!build_leaves_at(schema, next, path, def, rep, leaves, next, depth + 1)) return false;
    }
  }
  if (index != 0) path.pop_back();
  return true;
}

}  // namespace

bool parse_parquet_file_metadata(ThriftMemReader& reader, ParquetFileMeta& meta) {
  return read_thrift_struct(reader, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 2:
        result = kept(type == kThriftList,
                      type == kThriftList &&
                          read_list(reader, kThriftStruct, meta.schema,
                                    [&](ParquetSchemaElement& e) {
                                      return parse_schema_element(reader, e);
                                    }));
        break;
      case 3: result = read_i64(reader, type, meta.num_rows); break;
      case 4:
        result = kept(type == kThriftList,
                      type == kThriftList &&
                          read_list(reader, kThriftStruct, meta.row_groups,
                                    [&](ParquetRowGroupMeta& g) {
                                      return parse_row_group(reader, g);
                                    }));
        break;
      default: break;
    }
    return result;
  });
}

bool build_leaf_columns(const std::vector<ParquetSchemaElement>& schema, size_t index,
                        std::vector<std::string>& path, int16_t definition_level,
                        int16_t repetition_level, std::vector<ParquetLeafColumn>& leaves,
                        size_t& next) {
  return build_leaves_at(schema, index, path, definition_level, repetition_level, leaves, next,
                         0);
}

void push_candidate_offset(std::vector<int64_t>& list, int64_t file_size, int64_t offset) {
  if (offset < 0 || offset >= file_size) return;
  if (std::find(list.begin(), list.end(), offset) != list.end()) return;
  list.push_back(offset);
}

void push_offset_except(int64_t excluded, std::vector<int64_t>& list, int64_t offset) {
  if (offset < 0 || offset == excluded) return;
  if (std::find(list.begin(), list.end(), offset) != list.end()) return;
  list.push_back(offset);
}
