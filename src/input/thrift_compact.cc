/*
 * Decodes the Thrift compact protocol from two byte sources: a buffer in memory and an input
 * stream bounded by `limit`. The templates in the anonymous namespace work with any reader that
 * has read_byte, skip_bytes and remaining, so the varint, zigzag, header and skip logic exists
 * once and each reader's members only forward to it. Field ids are stored as deltas from the
 * previous id in the same struct, so a caller keeps one last_field_id per struct level. skip walks
 * nested values recursively, limited by kThriftMaxDepth and by checking declared counts against
 * the bytes that are left.
 */
#include "input/thrift_compact.h"

namespace {

// The protocol logic is shared by both readers; each supplies read_byte,
// skip_bytes and remaining.

template <typename Reader>
bool varint_from(Reader& r, uint64_t& out) {
  out = 0;
  for (int k = 0; k < 10; ++k) {
    uint8_t b = 0;
    if (!r.read_byte(b)) return false;
    // Nine bytes have given 63 bits, so the tenth can add only bit 63; a set high bit there would
    // mean an eleventh byte. Example: 0xAC 0x02 gives 0x2C, then 2<<7, which makes 300.
    if (k == 9) {
      if (b & 0x80) return false;
      out |= static_cast<uint64_t>(b & 1) << 63;
      return true;
    }
    out |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
    if (b < 0x80) return true;
  }
  return false;
}

int64_t unzigzag(uint64_t v) {
  // ~(v & 1) + 1 is 0 or all ones, so odd values are flipped to negative: 0, 1, 2, 3 decode to 0,
  // -1, 1, -2.
  return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

template <typename Reader>
bool zigzag_i32_from(Reader& r, int32_t& out) {
  uint64_t v = 0;
  if (!varint_from(r, v)) return false;
  // Keeps only the low 32 bits of the decoded value.
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(unzigzag(v))));
  return true;
}

template <typename Reader>
bool field_header_from(Reader& r, int16_t& last_field_id, int16_t& field_id, uint8_t& type,
                       bool& is_bool, bool& bool_value) {
  uint8_t b = 0;
  if (!r.read_byte(b)) return false;
  // A zero byte ends the struct. last_field_id is left alone.
  if (b == 0) {
    field_id = 0;
    type = 0;
    is_bool = false;
    bool_value = false;
    return true;
  }
  // The low nibble is the type and the high nibble is the id delta. Example: last id 3 and byte
  // 0x25 give an i32 field with id 5. A delta of 0 means a full zigzag id follows.
  type = b & 0x0F;
  const uint8_t delta = b >> 4;
  if (delta == 0) {
    int32_t id = 0;
    if (!zigzag_i32_from(r, id)) return false;
    field_id = static_cast<int16_t>(id);
  } else {
    // The sum is taken in uint16, so a large delta wraps instead of overflowing a signed value.
    field_id = static_cast<int16_t>(static_cast<uint16_t>(last_field_id) + delta);
  }
  last_field_id = field_id;
  // A boolean field has no value bytes; its value is the type code itself.
  is_bool = type == kThriftTrue || type == kThriftFalse;
  bool_value = type == kThriftTrue;
  return true;
}

template <typename Reader>
bool list_header_from(Reader& r, uint64_t& count, uint8_t& element_type) {
  uint8_t b = 0;
  if (!r.read_byte(b)) return false;
  element_type = b & 0x0F;
  // A count nibble of 15 means the real count follows as a varint. Example: 0x38 is 3 elements of
  // type 8.
  count = b >> 4;
  if (count == 15 && !varint_from(r, count)) return false;
  // Every element takes at least one byte, so a larger count cannot be real;
  // an element type of 0 would take none and let a huge count spin.
  if (count > 0 && element_type == 0) return false;
  return count <= r.remaining();
}

template <typename Reader>
bool skip_from(Reader& r, uint8_t type, bool in_header, int depth) {
  // Each nested struct or collection adds one level of depth, so hostile nesting fails instead of
  // exhausting the stack.
  if (depth > kThriftMaxDepth) return false;
  uint64_t v = 0;
  switch (type) {
    case kThriftStop:
      return true;
    case kThriftTrue:
    case kThriftFalse:
      // In a field header the boolean was already consumed. As a list or map element it takes one
      // byte.
      return in_header ? true : r.skip_bytes(1);
    case kThriftByte:
      return r.skip_bytes(1);
    case kThriftI16:
    case kThriftI32:
    case kThriftI64:
      // All three integer widths are zigzag varints, so skipping only needs to find the varint's
      // end.
      return varint_from(r, v);
    case kThriftDouble:
      return r.skip_bytes(8);
    case kThriftBinary:
      if (!varint_from(r, v)) return false;
      return v <= r.remaining() && r.skip_bytes(v);
    case kThriftList:
    case kThriftSet: {
      uint64_t count = 0;
      uint8_t element_type = 0;
      if (!list_header_from(r, count, element_type)) return false;
      for (uint64_t i = 0; i < count; ++i) {
        if (!skip_from(r, element_type, false, depth + 1)) return false;
      }
      return true;
    }
    case kThriftMap: {
      uint64_t count = 0;
      if (!varint_from(r, count)) return false;
      // An empty map has no key/value type byte.
      if (count == 0) return true;
      uint8_t kinds = 0;
      if (!r.read_byte(kinds)) return false;
      const uint8_t key_type = kinds >> 4;
      const uint8_t value_type = kinds & 0x0F;
      if (key_type == 0 || value_type == 0) return false;
      // A key and a value take at least one byte each, so a count above half the bytes left cannot
      // be real.
      if (count > r.remaining() / 2) return false;
      for (uint64_t i = 0; i < count; ++i) {
        if (!skip_from(r, key_type, false, depth + 1)) return false;
        if (!skip_from(r, value_type, false, depth + 1)) return false;
      }
      return true;
    }
    case kThriftStruct: {
      // A nested struct starts its id deltas again from 0.
      int16_t last = 0;
      for (;;) {
        int16_t id = 0;
        uint8_t field_type = 0;
        bool is_bool = false;
        bool bool_value = false;
        if (!field_header_from(r, last, id, field_type, is_bool, bool_value)) return false;
        if (field_type == 0) return true;
        if (!skip_from(r, field_type, is_bool, depth + 1)) return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

bool ThriftMemReader::read_byte(uint8_t& out) {
  if (pos >= size) return false;
  out = data[pos++];
  return true;
}

bool ThriftMemReader::skip_bytes(uint64_t n) {
  if (n > remaining()) return false;
  pos += n;
  return true;
}

bool ThriftMemReader::read_varint(uint64_t& out) { return varint_from(*this, out); }

bool ThriftMemReader::read_zigzag_i32(int32_t& out) { return zigzag_i32_from(*this, out); }

bool ThriftMemReader::read_zigzag_i64(int64_t& out) {
  uint64_t v = 0;
  if (!varint_from(*this, v)) return false;
  out = unzigzag(v);
  return true;
}

bool ThriftMemReader::read_field_header(int16_t& last_field_id, int16_t& field_id,
                                        uint8_t& type, bool& is_bool, bool& bool_value) {
  return field_header_from(*this, last_field_id, field_id, type, is_bool, bool_value);
}

bool ThriftMemReader::read_list_header(uint64_t& count, uint8_t& element_type) {
  return list_header_from(*this, count, element_type);
}

bool ThriftMemReader::read_binary(std::string& out) {
  uint64_t length = 0;
  if (!varint_from(*this, length)) return false;
  if (length > remaining()) return false;
  // Copies the bytes into `out`; pos moves only after the bounds check.
  out.assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(length));
  pos += length;
  return true;
}

bool ThriftMemReader::skip(uint8_t type, bool in_header, int depth) {
  return skip_from(*this, type, in_header, depth);
}

bool ThriftStreamReader::read_byte(uint8_t& out) {
  if (stream == nullptr || pos >= limit) return false;
  const int c = stream->get();
  // Fails on end of stream or any stream error, and pos is not advanced then.
  if (c == std::char_traits<char>::eof() || !*stream) return false;
  out = static_cast<uint8_t>(c);
  ++pos;
  return true;
}

bool ThriftStreamReader::skip_bytes(uint64_t n) {
  if (stream == nullptr || n > remaining()) return false;
  // Seeks relative to the current position. pos changes only if the stream is still good, so it
  // keeps matching the stream offset.
  stream->seekg(static_cast<std::streamoff>(n), std::ios::cur);
  if (!*stream) return false;
  pos += n;
  return true;
}

bool ThriftStreamReader::read_varint(uint64_t& out) { return varint_from(*this, out); }

bool ThriftStreamReader::read_zigzag_i32(int32_t& out) { return zigzag_i32_from(*this, out); }

bool ThriftStreamReader::read_field_header(int16_t& last_field_id, int16_t& field_id,
                                           uint8_t& type, bool& is_bool, bool& bool_value) {
  return field_header_from(*this, last_field_id, field_id, type, is_bool, bool_value);
}

bool ThriftStreamReader::skip(uint8_t type, bool in_header, int depth) {
  return skip_from(*this, type, in_header, depth);
}
