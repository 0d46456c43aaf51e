#pragma once

#include <string>

#include "input/parquet_metadata.h"
#include "input/text_records.h"

// Reads one flat BYTE_ARRAY column of a local Parquet file and calls on_text
// once for every present, non-empty value, row group by row group, in file
// order. text_field picks the column: a dotted path ("meta.text") or a leaf
// name; one naming a repeated leaf, or a group (a list or map column) that
// holds one, is refused as a repeated field. Returns true when the whole
// column was delivered (also for a file with no schema, no leaf columns or
// no row groups). On failure returns false and assigns err; values
// delivered before the failure stay delivered.
bool read_parquet_text_column(const std::string& path, const std::string& text_field,
                              const TextCallback& on_text, std::string& err);
// The same for the entry `name` of the folder open as `dir_fd` (AT_FDCWD:
// `name` is a path), named `path` in messages.
bool read_parquet_text_column_at(int dir_fd, const std::string& name, const std::string& path,
                                 const std::string& text_field, const TextCallback& on_text,
                                 std::string& err);

// "data=<data_page_offset>, dict=<dictionary_page_offset>, file=<file_offset>",
// each in signed decimal (absent offsets show as -1).
std::string describe_column_offsets(const ParquetColumnChunkMeta& chunk);
