#pragma once

#include <cstdint>

#include "input/thrift_compact.h"

// Page types.
inline constexpr int32_t kParquetDataPage = 0;
inline constexpr int32_t kParquetIndexPage = 1;
inline constexpr int32_t kParquetDictionaryPage = 2;
inline constexpr int32_t kParquetDataPageV2 = 3;

struct ParquetDataPageHeader {
  int32_t num_values = 0;
  int32_t encoding = 0;
  int32_t definition_level_encoding = 3;
  int32_t repetition_level_encoding = 3;
};

struct ParquetDataPageHeaderV2 {
  int32_t num_values = 0;
  int32_t num_nulls = 0;
  int32_t num_rows = 0;
  int32_t encoding = 0;
  int32_t definition_levels_byte_length = 0;
  int32_t repetition_levels_byte_length = 0;
  bool is_compressed = true;
};

struct ParquetDictionaryPageHeader {
  int32_t num_values = 0;
  int32_t encoding = 0;
  bool is_sorted = false;
};

// One page header as read; each has_* flag is set when that nested header
// was read to its end.
struct ParquetPageHeader {
  int32_t type = -1;
  int32_t uncompressed_page_size = 0;
  int32_t compressed_page_size = 0;
  bool has_data_page_header = false;
  bool has_dictionary_page_header = false;
  bool has_data_page_header_v2 = false;
  ParquetDataPageHeader data_page_header;
  ParquetDataPageHeaderV2 data_page_header_v2;
  ParquetDictionaryPageHeader dictionary_page_header;
};

// Reads one thrift compact PageHeader from the reader's position into header
// (a fresh record), skipping fields it does not keep. False on a kept field of
// the wrong type, a malformed value, a read past the limit or a stream error.
bool read_parquet_page_header(ThriftStreamReader& reader, ParquetPageHeader& header);
