#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // Set when the chunk names another file holding its data.
  bool has_file_path = false;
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
