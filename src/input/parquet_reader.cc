#include "input/parquet_reader.h"

bool read_parquet_text_column(const std::string& path, const std::string& text_field,
                              const std::function<void(const std::string&)>& on_text,
                              std::string& err) {
  (void)text_field;
  (void)on_text;
  err = "parquet reading is not available yet: " + path;
  return false;
}

std::string describe_column_offsets(const ParquetColumnChunkMeta& chunk) {
  return "data=" + std::to_string(chunk.data_page_offset) +
         ", dict=" + std::to_string(chunk.dictionary_page_offset) +
         ", file=" + std::to_string(chunk.file_offset);
}
