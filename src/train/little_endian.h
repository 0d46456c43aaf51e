/*
 * Writes and reads 32- and 64-bit unsigned integers least significant byte first, through shifts
 * rather than memory copies, so the byte layout is the same on any host.
 */
#pragma once
// Fixed-width little-endian integers in byte buffers, whatever the host order.

#include <cstdint>
#include <string>

inline void append_u32_le(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void append_u64_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t load_u32_le(const char* p) {
  uint32_t v = 0;
  // Walks from the last byte down so the first byte lands lowest; bytes 01 00 00 00 load as 1.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

inline uint64_t load_u64_le(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
