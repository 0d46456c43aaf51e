/*
 * Reads a Thrift compact-encoded page header from a stream into ParquetPageHeader: the page type,
 * both page sizes, and the data page, dictionary page and v2 data page sub-structs. A has_ flag is
 * set for each sub-struct that was read through to its end. Each field callback returns 1 after
 * reading its field, -1 to refuse the header, and 0 for field ids it does not keep.
 */
#include "input/parquet_page_header.h"

namespace {

int read_i32(ThriftStreamReader& r, uint8_t type, int32_t& out) {
  // The type is tested first, so a field of the wrong type is refused without reading anything.
  return type == kThriftI32 && r.read_zigzag_i32(out) ? 1 : -1;
}

// A boolean carried in its field header, or else in one following byte.
int read_bool(ThriftStreamReader& r, bool is_bool, bool bool_value, bool& out) {
  if (is_bool) {
    out = bool_value;
    return 1;
  }
  uint8_t b = 0;
  if (!r.read_byte(b) || b > 2) return -1;
  out = b == 1;
  return 1;
}

}  // namespace

bool read_parquet_page_header(ThriftStreamReader& reader, ParquetPageHeader& h) {
  ThriftStreamReader& r = reader;
  // The top level keeps fields 1, 2, 3, 5, 7 and 8.
  return read_thrift_struct(r, [&](int16_t id, uint8_t type, bool, bool) {
    switch (id) {
      case 1: return read_i32(r, type, h.type);
      case 2: return read_i32(r, type, h.uncompressed_page_size);
      case 3: return read_i32(r, type, h.compressed_page_size);
      case 5: {
        ParquetDataPageHeader& d = h.data_page_header;
        // A kept sub-struct given under any other type refuses the whole header.
        if (type != kThriftStruct) return -1;
        if (!read_thrift_struct(r, [&](int16_t sub, uint8_t t, bool, bool) {
              switch (sub) {
                case 1: return read_i32(r, t, d.num_values);
                case 2: return read_i32(r, t, d.encoding);
                case 3: return read_i32(r, t, d.definition_level_encoding);
                case 4: return read_i32(r, t, d.repetition_level_encoding);
                default: return 0;
              }
            })) {
          return -1;
        }
        // The flag is set only once the whole sub-struct has been read without a refusal.
        h.has_data_page_header = true;
        return 1;
      }
      case 7: {
        ParquetDictionaryPageHeader& d = h.dictionary_page_header;
        if (type != kThriftStruct) return -1;
        if (!read_thrift_struct(r, [&](int16_t sub, uint8_t t, bool is_bool, bool value) {
              switch (sub) {
                case 1: return read_i32(r, t, d.num_values);
                case 2: return read_i32(r, t, d.encoding);
                // is_sorted is the one boolean field in this sub-struct, so it needs the is_bool
                // and value arguments the other fields ignore.
                case 3: return read_bool(r, is_bool, value, d.is_sorted);
                default: return 0;
              }
            })) {
          return -1;
        }
        h.has_dictionary_page_header = true;
        return 1;
      }
      case 8: {
        ParquetDataPageHeaderV2& d = h.data_page_header_v2;
        if (type != kThriftStruct) return -1;
        if (!read_thrift_struct(r, [&](int16_t sub, uint8_t t, bool is_bool, bool value) {
              switch (sub) {
                case 1: return read_i32(r, t, d.num_values);
                case 2: return read_i32(r, t, d.num_nulls);
                case 3: return read_i32(r, t, d.num_rows);
                case 4: return read_i32(r, t, d.encoding);
                case 5: return read_i32(r, t, d.definition_levels_byte_length);
                case 6: return read_i32(r, t, d.repetition_levels_byte_length);
                case 7: return read_bool(r, is_bool, value, d.is_compressed);
                default: return 0;
              }
            })) {
          return -1;
        }
        h.has_data_page_header_v2 = true;
        return 1;
      }
      default: return 0;
    }
  });
}
