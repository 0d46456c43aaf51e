// Footer metadata of a Parquet file: parsing, walking and the schema walk
// must fail cleanly on any bytes, and walking must see what parsing keeps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/parquet_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ThriftMemReader reader{data, size, 0};
  ParquetFileMeta meta;
  const bool parsed = parse_parquet_file_metadata(reader, meta);
  if (reader.pos > size) __builtin_trap();

  size_t elements = 0;
  size_t chunks = 0;
  ParquetMetadataVisitor visitor;
  visitor.on_schema_element = [&](const ParquetSchemaElement&) { return ++elements, true; };
  visitor.on_column_chunk = [&](size_t, size_t, const ParquetColumnChunkMeta&) {
    return ++chunks, true;
  };
  ThriftMemReader walker{data, size, 0};
  if (walk_parquet_file_metadata(walker, visitor) != parsed) __builtin_trap();
  if (!parsed) return 0;
  size_t kept = 0;
  for (const ParquetRowGroupMeta& group : meta.row_groups) kept += group.columns.size();
  if (elements != meta.schema.size() || chunks != kept || walker.pos != reader.pos) {
    __builtin_trap();
  }
  std::vector<ParquetLeafColumn> leaves;
  size_t next = 0;
  if (!meta.schema.empty()) build_leaf_columns(meta.schema, leaves, next);
  return 0;
}
