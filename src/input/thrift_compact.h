#pragma once

#include <cstdint>
#include <istream>
#include <string>

// Readers of the Thrift compact protocol. Both borrow their source. Every
// operation returns false on data that ends early, is invalid, nests deeper
// than kThriftMaxDepth or declares more elements than the bytes left could
// hold; the position may have moved then. Neither reader touches a byte at or
// beyond its end (size, limit).

// Deepest nesting of structs and collections that skip() follows.
inline constexpr int kThriftMaxDepth = 64;

// Compact type codes.
inline constexpr uint8_t kThriftStop = 0;
inline constexpr uint8_t kThriftTrue = 1;
inline constexpr uint8_t kThriftFalse = 2;
inline constexpr uint8_t kThriftByte = 3;
inline constexpr uint8_t kThriftI16 = 4;
inline constexpr uint8_t kThriftI32 = 5;
inline constexpr uint8_t kThriftI64 = 6;
inline constexpr uint8_t kThriftDouble = 7;
inline constexpr uint8_t kThriftBinary = 8;
inline constexpr uint8_t kThriftList = 9;
inline constexpr uint8_t kThriftSet = 10;
inline constexpr uint8_t kThriftMap = 11;
inline constexpr uint8_t kThriftStruct = 12;

// Reads bytes held in memory: data[0, size), from pos.
struct ThriftMemReader {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;

  uint64_t remaining() const { return pos < size ? size - pos : 0; }

  bool read_byte(uint8_t& out);
  // Moves over n bytes.
  bool skip_bytes(uint64_t n);
  // Unsigned base-128 varint of at most ten bytes.
  bool read_varint(uint64_t& out);
  bool read_zigzag_i32(int32_t& out);
  bool read_zigzag_i64(int64_t& out);
  // A stop header gives field_id 0 and type 0 and leaves last_field_id alone.
  bool read_field_header(int16_t& last_field_id, int16_t& field_id, uint8_t& type,
                         bool& is_bool, bool& bool_value);
  // Fails for element type 0 with a count above 0 and for a count larger than
  // the bytes that remain.
  bool read_list_header(uint64_t& count, uint8_t& element_type);
  bool read_binary(std::string& out);
  // Skips one value of the type; in_header tells that a boolean's value sits in
  // its field header.
  bool skip(uint8_t type, bool in_header, int depth = 0);
};

// Reads from a binary input stream positioned at pos; reading may not pass
// limit. pos counts the stream's own offsets (the caller keeps them in step).
struct ThriftStreamReader {
  std::istream* stream = nullptr;
  uint64_t pos = 0;
  uint64_t limit = 0;

  uint64_t remaining() const { return pos < limit ? limit - pos : 0; }

  bool read_byte(uint8_t& out);
  // Seeks n bytes forward.
  bool skip_bytes(uint64_t n);
  bool read_varint(uint64_t& out);
  bool read_zigzag_i32(int32_t& out);
  bool read_field_header(int16_t& last_field_id, int16_t& field_id, uint8_t& type,
                         bool& is_bool, bool& bool_value);
  bool skip(uint8_t type, bool in_header, int depth = 0);
};

// Reads the fields of one struct up to its stop. on_field(id, type, is_bool,
// bool_value) returns 1 when it read the field's value, 0 to have it skipped
// and -1 to fail. False when a header, a skip or on_field fails.
template <typename Reader, typename OnField>
bool read_thrift_struct(Reader& r, OnField&& on_field) {
  int16_t last = 0;
  for (;;) {
    int16_t id = 0;
    uint8_t type = 0;
    bool is_bool = false;
    bool bool_value = false;
    if (!r.read_field_header(last, id, type, is_bool, bool_value)) return false;
    if (type == kThriftStop) return true;
    const int handled = on_field(id, type, is_bool, bool_value);
    if (handled < 0) return false;
    if (handled == 0 && !r.skip(type, is_bool)) return false;
  }
}
