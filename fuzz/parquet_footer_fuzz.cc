// Footer metadata of a Parquet file: parsing and the schema walk must fail
// cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/parquet_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ThriftMemReader reader{data, size, 0};
  ParquetFileMeta meta;
  if (!parse_parquet_file_metadata(reader, meta)) return 0;
  if (reader.pos > size) __builtin_trap();
  std::vector<ParquetLeafColumn> leaves;
  std::vector<std::string> path;
  size_t next = 0;
  if (!meta.schema.empty()) build_leaf_columns(meta.schema, 0, path, 0, 0, leaves, next);
  return 0;
}
