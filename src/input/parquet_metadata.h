#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/thrift_compact.h"

// Records filled from a Parquet file's footer (FileMetaData). Fields the file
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

// Parses one FileMetaData struct from the reader's position into meta (a fresh
// record). Keeps the schema, row groups and column chunk fields above and
// skips everything else. False on data that ends early, a kept field of the
// wrong type, or a malformed value; no message.
bool parse_parquet_file_metadata(ThriftMemReader& reader, ParquetFileMeta& meta);

// Deepest schema nesting that build_leaf_columns follows.
inline constexpr int kParquetMaxSchemaDepth = 64;

// Walks the schema subtree at index depth-first, appending one leaf per
// element without children, with its path below the root and the definition
// and repetition levels counted along it. next receives the index after the
// subtree. Start with index 0, an empty path and levels 0. False when an
// element claims more children than follow or nesting exceeds
// kParquetMaxSchemaDepth.
bool build_leaf_columns(const std::vector<ParquetSchemaElement>& schema, size_t index,
                        std::vector<std::string>& path, int16_t definition_level,
                        int16_t repetition_level, std::vector<ParquetLeafColumn>& leaves,
                        size_t& next);

// Appends offset to list when 0 <= offset < file_size and it is not listed yet.
void push_candidate_offset(std::vector<int64_t>& list, int64_t file_size, int64_t offset);

// Appends offset to list when offset >= 0, offset != excluded and it is not
// listed yet.
void push_offset_except(int64_t excluded, std::vector<int64_t>& list, int64_t offset);
