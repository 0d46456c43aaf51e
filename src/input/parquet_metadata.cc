/*
 * Walks the Thrift-encoded Parquet footer through ThriftMemReader, handing schema elements, column
 * chunks and row-group ends to a ParquetMetadataVisitor as each is read, rather than building the
 * whole metadata first. Every struct goes through read_thrift_struct with a per-field callback
 * that returns 1 when it consumed a kept field, -1 to fail the struct, and 0 for ids it does not
 * keep. parse_parquet_file_metadata gathers the visits into a ParquetFileMeta. ParquetSchemaWalk
 * turns the depth-first schema list into leaf columns with paths and definition and repetition
 * levels, and the last two helpers gather distinct file offsets.
 */
#include "input/parquet_metadata.h"

#include <algorithm>

namespace {

// Result of a kept field: consumed when read, failure on a wrong type.
int kept(bool type_ok, bool read_ok) { return type_ok && read_ok ? 1 : -1; }

// A kept id of the wrong type is not stepped over: kept(false, false) gives -1 and fails the whole
// struct.
int read_i32(ThriftMemReader& r, uint8_t type, int32_t& out) {
  return kept(type == kThriftI32, type == kThriftI32 && r.read_zigzag_i32(out));
}

int read_i64(ThriftMemReader& r, uint8_t type, int64_t& out) {
  return kept(type == kThriftI64, type == kThriftI64 && r.read_zigzag_i64(out));
}

// Reads a list whose elements are handed to read_element one at a time, so
// nothing is held for the elements that have passed. A list of another
// element type is skipped. The header check bounds the count by the bytes
// that remain.
template <typename ReadElement>
bool for_each_list_element(ThriftMemReader& r, uint8_t expected_type, ReadElement&& read_element) {
  uint64_t count = 0;
  uint8_t element_type = 0;
  if (!r.read_list_header(count, element_type)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    // The element type is fixed for the whole list, so a mismatch skips every element,
    // read_element is never called, and the list still counts as read.
    if (element_type != expected_type) {
      if (!r.skip(element_type, false)) return false;
    } else if (!read_element(i)) {
      return false;
    }
  }
  return true;
}

// A kept list field: read through read_element, or (when `wanted` is false)
// checked for its type and stepped over.
template <typename ReadElement>
int read_list_field(ThriftMemReader& r, uint8_t type, uint8_t element_type, bool wanted,
                    ReadElement&& read_element) {
  // An unwanted list is still type-checked and skipped whole, so the reader stays on the next
  // field's header.
  if (type != kThriftList) return -1;
  if (!wanted) return r.skip(kThriftList, false) ? 1 : -1;
  return for_each_list_element(r, element_type, read_element) ? 1 : -1;
}

bool parse_schema_element(ThriftMemReader& r, ParquetSchemaElement& e) {
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      // Ids 1, 3, 4 and 5 fill type, repetition_type, name and num_children; a field absent from
      // the struct leaves that member of e as it was passed in.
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
        // Cleared first, so a field 3 given twice keeps only the last list instead of joining
        // both.
        c.path_in_schema.clear();
        result = read_list_field(r, type, kThriftBinary, true, [&](uint64_t i) {
          // A path is no deeper than the schema may nest.
          if (i >= static_cast<uint64_t>(kParquetMaxSchemaDepth)) return false;
          c.path_in_schema.emplace_back();
          return r.read_binary(c.path_in_schema.back());
        });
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
        // The column meta data fills the same c, so one chunk carries both its file_path and
        // file_offset and the meta data fields.
        result = kept(type == kThriftStruct, type == kThriftStruct && parse_column_meta_data(r, c));
        break;
      default: break;
    }
    return result;
  });
}

// Each column chunk is parsed into a fresh ParquetColumnChunkMeta and handed over at once with its
// row group and list position; on_row_group_end runs only after the whole struct, with num_rows 0
// when field 3 is absent.
bool walk_row_group(ThriftMemReader& r, size_t index, const ParquetMetadataVisitor& visitor) {
  int64_t num_rows = 0;
  bool have_columns = false;
  const bool ok = read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 1:
        if (have_columns) return -1;
        have_columns = true;
        result = read_list_field(r, type, kThriftStruct, true, [&](uint64_t column) {
          ParquetColumnChunkMeta chunk;
          return parse_column_chunk(r, chunk) &&
                 visitor.on_column_chunk(index, static_cast<size_t>(column), chunk);
        });
        break;
      case 3: result = read_i64(r, type, num_rows); break;
      default: break;
    }
    return result;
  });
  return ok && (!visitor.on_row_group_end || visitor.on_row_group_end(index, num_rows));
}

}  // namespace

bool walk_parquet_file_metadata(ThriftMemReader& reader, const ParquetMetadataVisitor& visitor,
                                int64_t* num_rows) {
  // A list given twice could not be told from one list: refused.
  bool have_schema = false;
  bool have_row_groups = false;
  int64_t rows = 0;
  const bool ok = read_thrift_struct(reader, [&](int16_t id, uint8_t type, bool, bool) {
    int result = 0;
    switch (id) {
      case 2:
        if (have_schema) return -1;
        have_schema = true;
        result = read_list_field(reader, type, kThriftStruct,
                                 static_cast<bool>(visitor.on_schema_element), [&](uint64_t) {
                                   ParquetSchemaElement e;
                                   return parse_schema_element(reader, e) &&
                                          visitor.on_schema_element(e);
                                 });
        break;
      case 3: result = read_i64(reader, type, rows); break;
      case 4:
        if (have_row_groups) return -1;
        have_row_groups = true;
        result = read_list_field(reader, type, kThriftStruct,
                                 static_cast<bool>(visitor.on_column_chunk), [&](uint64_t i) {
                                   return walk_row_group(reader, static_cast<size_t>(i), visitor);
                                 });
        break;
      default: break;
    }
    return result;
  });
  // The row count is written only on success, and it is 0 when field 3 is absent.
  if (ok && num_rows) *num_rows = rows;
  return ok;
}

bool parse_parquet_file_metadata(ThriftMemReader& reader, ParquetFileMeta& meta) {
  ParquetMetadataVisitor visitor;
  visitor.on_schema_element = [&](const ParquetSchemaElement& e) {
    meta.schema.push_back(e);
    return true;
  };
  visitor.on_column_chunk = [&](size_t row_group, size_t, const ParquetColumnChunkMeta& c) {
    // Row groups grow on demand: a chunk for row group 2 arriving first makes three entries, and
    // on_row_group_end also makes one for a group with no columns.
    if (meta.row_groups.size() <= row_group) meta.row_groups.resize(row_group + 1);
    meta.row_groups[row_group].columns.push_back(c);
    return true;
  };
  visitor.on_row_group_end = [&](size_t row_group, int64_t rows) {
    if (meta.row_groups.size() <= row_group) meta.row_groups.resize(row_group + 1);
    meta.row_groups[row_group].num_rows = rows;
    return true;
  };
  return walk_parquet_file_metadata(reader, visitor, &meta.num_rows);
}

bool ParquetSchemaWalk::add(const ParquetSchemaElement& e, const LeafCallback& on_leaf) {
  // Elements after the schema is complete are ignored and not counted.
  if (complete_) return true;
  ++elements_;
  int16_t def = 0;
  int16_t rep = 0;
  // Example: root with 2 children, leaf a (required), group b (optional, 1 child), leaf c
  // (repeated). a gets def 0 rep 0, path [a]; b opens with def 1, path [b]; c gets def 2 rep 1,
  // path [b, c]; then b and the root close and the walk is complete.
  const bool root = elements_ == 1;
  if (!root) {
    // Deeper than allowed: this element would sit below kParquetMaxSchemaDepth groups.
    if (open_.size() > static_cast<size_t>(kParquetMaxSchemaDepth)) return false;
    Group& parent = open_.back();
    --parent.children_left;
    def = parent.definition_level;
    rep = parent.repetition_level;
    // 1 raises the definition level, 2 raises both levels, and any other value keeps the parent's
    // levels.
    if (e.repetition_type == 1) {
      ++def;
    } else if (e.repetition_type == 2) {
      ++def;
      ++rep;
    }
  }
  // Zero or negative num_children makes a leaf; a root without children is a leaf with an empty
  // path and ends the walk at once.
  if (e.num_children <= 0) {
    ParquetLeafColumn leaf{path_, e.type, def, rep};
    if (!root) leaf.path.push_back(e.name);
    if (on_leaf) on_leaf(leaf);
  } else {
    open_.push_back(Group{e.num_children, def, rep});
    if (!root) path_.push_back(e.name);
  }
  // Close every group whose last child has been given.
  while (!open_.empty() && open_.back().children_left == 0) {
    open_.pop_back();
    // The root pushed no name onto path_, so popping it leaves path_ untouched.
    if (!open_.empty()) path_.pop_back();
  }
  if (open_.empty()) complete_ = true;
  return true;
}

// Feeds elements until the walk completes; false when an element is refused or the schema runs out
// first.
bool build_leaf_columns(const std::vector<ParquetSchemaElement>& schema,
                        std::vector<ParquetLeafColumn>& leaves, size_t& next) {
  ParquetSchemaWalk walk;
  for (size_t i = 0; i < schema.size() && !walk.complete(); ++i) {
    if (!walk.add(schema[i], [&](const ParquetLeafColumn& leaf) { leaves.push_back(leaf); })) {
      return false;
    }
  }
  // next counts the elements the schema used, and it is set only when no element was refused.
  next = walk.elements();
  return walk.complete();
}

// Keeps offsets in [0, file_size) once each, in order of first appearance; the linear search suits
// short lists.
void push_candidate_offset(std::vector<int64_t>& list, int64_t file_size, int64_t offset) {
  if (offset < 0 || offset >= file_size) return;
  if (std::find(list.begin(), list.end(), offset) != list.end()) return;
  list.push_back(offset);
}

void push_offset_except(int64_t excluded, std::vector<int64_t>& list, int64_t offset) {
  // Unlike push_candidate_offset there is no upper bound; only negative offsets, the excluded one
  // and repeats are dropped.
  if (offset < 0 || offset == excluded) return;
  if (std::find(list.begin(), list.end(), offset) != list.end()) return;
  list.push_back(offset);
}
