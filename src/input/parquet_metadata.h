#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/thrift_compact.h"

// Records read from a Parquet file's footer (FileMetaData). Fields the file
// does not give keep the defaults below.

struct ParquetSchemaElement {
  int32_t type = -1;
  int32_t repetition_type = 0;
  int32_t num_children = 0;
  std::string name;
};

struct ParquetColumnChunkMeta {
  int32_t type = -1;
  int32_t codec = 0;
  std::vector<std::string> path_in_schema;
  int64_t num_values = 0;
  int64_t total_compressed_size = 0;
  int64_t total_uncompressed_size = 0;
  int64_t data_page_offset = -1;
  int64_t dictionary_page_offset = -1;
  int64_t file_offset = -1;
  // Non-empty when the chunk's data lives in another file.
  std::string file_path;
};

struct ParquetRowGroupMeta {
  int64_t num_rows = 0;
  std::vector<ParquetColumnChunkMeta> columns;
};

struct ParquetFileMeta {
  int64_t num_rows = 0;
  std::vector<ParquetSchemaElement> schema;
  std::vector<ParquetRowGroupMeta> row_groups;
};

struct ParquetLeafColumn {
  std::vector<std::string> path;
  int32_t physical_type = -1;
  int16_t max_definition_level = 0;
  int16_t max_repetition_level = 0;
};

// Deepest schema nesting followed; a column chunk's path_in_schema may not
// be longer either.
inline constexpr int kParquetMaxSchemaDepth = 64;

// What a walk over the footer hands out, one record at a time, so memory
// stays that of one record whatever the footer declares. A callback returns
// false to stop the walk. A part whose callback is empty is stepped over
// without its records being read.
struct ParquetMetadataVisitor {
  // Each element of the schema list, in file order.
  std::function<bool(const ParquetSchemaElement&)> on_schema_element;
  // Each column chunk, with the positions of its row group and of the chunk
  // within it.
  std::function<bool(size_t row_group, size_t column, const ParquetColumnChunkMeta&)>
      on_column_chunk;
  // The end of each row group, with its num_rows; only while
  // on_column_chunk is set.
  std::function<bool(size_t row_group, int64_t num_rows)> on_row_group_end;
};

// Walks one FileMetaData struct from the reader's position: the schema list
// and the row groups' column chunks go to the visitor, everything else is
// skipped; num_rows (when given) receives the file's row count. False on
// data that ends early, a kept field of the wrong type, a schema or row
// group list given twice, a path_in_schema deeper than
// kParquetMaxSchemaDepth, a malformed value, or a callback that returned
// false; no message.
bool walk_parquet_file_metadata(ThriftMemReader& reader, const ParquetMetadataVisitor& visitor,
                                int64_t* num_rows = nullptr);

// Collects the whole FileMetaData into meta (a fresh record), for footers
// known to be small; the column reader walks instead.
bool parse_parquet_file_metadata(ThriftMemReader& reader, ParquetFileMeta& meta);

// Follows the schema's depth-first element order one element at a time and
// reports every leaf with its path below the root and its definition and
// repetition levels counted along it. Holds only the groups still open.
class ParquetSchemaWalk {
 public:
  using LeafCallback = std::function<void(const ParquetLeafColumn&)>;

  // Takes the next schema element; calls on_leaf when it has no children.
  // Elements after the root's subtree are ignored. False when nesting passes
  // kParquetMaxSchemaDepth.
  bool add(const ParquetSchemaElement& element, const LeafCallback& on_leaf);
  // True once the root's whole subtree has been given.
  bool complete() const { return complete_; }
  // The number of elements the root's subtree took so far.
  size_t elements() const { return elements_; }

 private:
  struct Group {
    int64_t children_left;
    int16_t definition_level;
    int16_t repetition_level;
  };
  std::vector<Group> open_;
  std::vector<std::string> path_;
  size_t elements_ = 0;
  bool complete_ = false;
};

// All leaves of a materialised schema (root at index 0), in order; next
// receives the index after the root's subtree. False when an element claims
// more children than follow or nesting passes kParquetMaxSchemaDepth.
bool build_leaf_columns(const std::vector<ParquetSchemaElement>& schema,
                        std::vector<ParquetLeafColumn>& leaves, size_t& next);

// Appends offset to list when 0 <= offset < file_size and it is not listed yet.
void push_candidate_offset(std::vector<int64_t>& list, int64_t file_size, int64_t offset);

// Appends offset to list when offset >= 0, offset != excluded and it is not
// listed yet.
void push_offset_except(int64_t excluded, std::vector<int64_t>& list, int64_t offset);
