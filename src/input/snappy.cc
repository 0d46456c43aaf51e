#include "input/snappy.h"

#include <cstring>

#include "input/varint.h"

namespace {

// No Snappy element yields more than 64 bytes of output per 2 bytes of input,
// so a preamble beyond this multiple of the input cannot be met.
constexpr uint64_t kMaxExpansion = 32;

// Room past the declared length so short copies can move whole 8- or 16-byte
// blocks; the output is cut back at the end.
constexpr uint64_t kSlack = 64;

void copy8(uint8_t* to, const uint8_t* from) {
  uint64_t block;
  std::memcpy(&block, from, 8);
  std::memcpy(to, &block, 8);
}

uint64_t little_endian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

bool snappy_decompress(const uint8_t* data, uint64_t size, uint64_t max_output,
                       std::vector<uint8_t>& out, std::string& err) {
  uint64_t pos = 0;
  uint64_t expected = 0;
  if (!read_uleb128(data, size, pos, expected)) {
    err = "invalid snappy varint length";
    return false;
  }
  if (expected > max_output || expected / kMaxExpansion > size) {
    err = "snappy output length mismatch";
    return false;
  }
  // Growing only what is missing spares a fill of the whole page each time a
  // buffer is reused; every byte up to the preamble is written below.
  if (out.size() < expected + kSlack) out.resize(static_cast<size_t>(expected + kSlack));
  uint8_t* dst = out.data();
  uint64_t produced = 0;
  while (pos < size) {
    const uint8_t tag = data[pos++];
    const uint64_t remaining = size - pos;
    uint64_t length = 0;
    uint64_t offset = 0;
    switch (tag & 3) {
      case 0: {
        length = tag >> 2;
        if (length < 60) {
          length += 1;
        } else {
          const int extra = static_cast<int>(length - 59);
          if (remaining < static_cast<uint64_t>(extra)) {
            err = "invalid snappy literal length";
            return false;
          }
          length = little_endian(data + pos, extra) + 1;
          pos += extra;
        }
        if (length > size - pos) {
          err = "truncated snappy literal";
          return false;
        }
        if (length > expected - produced) {
          err = "snappy output length mismatch";
          return false;
        }
        if (length <= 16 && size - pos >= 16) {
          copy8(dst + produced, data + pos);
          copy8(dst + produced + 8, data + pos + 8);
        } else {
          std::memcpy(dst + produced, data + pos, static_cast<size_t>(length));
        }
        produced += length;
        pos += length;
        continue;
      }
      case 1:
        if (remaining < 1) {
          err = "truncated snappy copy(1)";
          return false;
        }
        offset = (static_cast<uint64_t>(tag >> 5) << 8) | data[pos];
        length = ((tag >> 2) & 7) + 4;
        pos += 1;
        break;
      case 2:
        if (remaining < 2) {
          err = "truncated snappy copy(2)";
          return false;
        }
        offset = little_endian(data + pos, 2);
        length = (tag >> 2) + 1;
        pos += 2;
        break;
      default:
        if (remaining < 4) {
          err = "truncated snappy copy(4)";
          return false;
        }
        offset = little_endian(data + pos, 4);
        length = (tag >> 2) + 1;
        pos += 4;
        break;
    }
    if (offset == 0 || offset > produced) {
      err = "invalid snappy copy offset";
      return false;
    }
    if (length > expected - produced) {
      err = "snappy output length mismatch";
      return false;
    }
    // Copies are at most 64 bytes and end within the declared length, so
    // block moves stay inside the slack. A block taken from less than 8 bytes
    // back keeps only its first (distance) bytes, which doubles the distance.
    uint8_t* to = dst + produced;
    const uint8_t* from = to - offset;
    uint8_t* const end = to + length;
    if (offset >= 8 && length <= 16) {
      copy8(to, from);
      copy8(to + 8, from + 8);
      produced += length;
      continue;
    }
    while (to < end && to - from < 8) {
      const uint64_t distance = static_cast<uint64_t>(to - from);
      copy8(to, from);
      to += distance;
    }
    for (; to < end; to += 8, from += 8) copy8(to, from);
    produced += length;
  }
  out.resize(static_cast<size_t>(expected));
  if (produced != expected) {
    err = "snappy output length mismatch";
    return false;
  }
  return true;
}
