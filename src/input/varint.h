#pragma once

#include <cstdint>

// Reads an unsigned little-endian base-128 varint of at most ten bytes from
// data[pos, size) and moves pos past it. False when the data ends inside it
// or the tenth byte still has its high bit set.
inline bool read_uleb128(const uint8_t* data, uint64_t size, uint64_t& pos, uint64_t& out) {
  out = 0;
  for (int k = 0; k < 10 && pos < size; ++k) {
    const uint8_t b = data[pos++];
    if (k < 9) out |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
    else out |= static_cast<uint64_t>(b & 1) << 63;
    if (b < 0x80) return true;
  }
  return false;
}
