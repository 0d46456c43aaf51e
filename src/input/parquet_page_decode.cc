#include "input/parquet_page_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "input/snappy.h"
#include "input/varint.h"

namespace {

// Outputs are reserved up to this many entries at first; real data grows them.
constexpr uint64_t kFirstReserve = uint64_t{1} << 16;

uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t level_bit_width(int32_t max_level) {
  uint32_t width = 0;
  for (uint32_t v = static_cast<uint32_t>(max_level); v != 0; v >>= 1) ++width;
  return width;
}

bool gunzip_exact(const uint8_t* data, uint64_t size, uint64_t expected,
                  std::vector<uint8_t>& out, std::string& err) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (inflateInit2_(&zs, 31, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    err = "gzip inflateInit2 failed";
    return false;
  }
  // One spare byte past the declared size shows a page that holds more.
  const uint64_t capacity = expected + 1;
  out.assign(static_cast<size_t>(std::min(capacity, std::max<uint64_t>(size * 4, 65536))), 0);
  uint64_t produced = 0;
  uint64_t fed = 0;
  bool ok = false;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= capacity) break;
      out.resize(static_cast<size_t>(std::min(capacity, uint64_t{out.size()} * 2)), 0);
    }
    // zlib counts in 32 bits; feed large inputs in slices.
    const uint64_t in_left = size - fed;
    zs.next_in = const_cast<Bytef*>(data + fed);
    zs.avail_in = static_cast<uInt>(std::min<uint64_t>(in_left, 1u << 30));
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size() - produced, 1u << 30));
    const uInt in_before = zs.avail_in;
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    fed += in_before - zs.avail_in;
    produced += out_before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK) {
      err = "gzip inflate failed";
      break;
    }
  }
  inflateEnd(&zs);
  out.resize(static_cast<size_t>(produced));
  if (ok && produced == expected) return true;
  if (ok || produced > expected) err = "decompressed parquet page size mismatch";
  return false;
}

// PLAIN byte arrays as views into data.
bool decode_plain_views(const uint8_t* data, uint64_t length, uint64_t count,
                        std::vector<std::string_view>& values, std::string& err) {
  values.clear();
  // Each value takes at least its 4-byte length.
  values.reserve(static_cast<size_t>(std::min(count, length / 4)));
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (length - pos < 4) {
      err = "truncated parquet plain byte array length";
      return false;
    }
    const uint32_t n = load_u32(data + pos);
    pos += 4;
    if (length - pos < n) {
      err = "truncated parquet plain byte array payload";
      return false;
    }
    values.emplace_back(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
  }
  return true;
}

bool decode_dictionary_ids(const uint8_t* data, uint64_t length, uint64_t count,
                           std::vector<uint32_t>& ids, std::string& err) {
  if (length == 0) {
    err = "missing parquet dictionary id bit width";
    return false;
  }
  const uint32_t bit_width = data[0];
  if (decode_rle_bitpacked(data + 1, length - 1, bit_width, count, ids, err)) return true;
  // Some writers put a 4-byte length before the index stream.
  if (length < 5) return false;
  const uint32_t n = load_u32(data + 1);
  if (n > length - 5) return false;
  return decode_rle_bitpacked(data + 5, n, bit_width, count, ids, err);
}

}  // namespace

bool decompress_page(int32_t codec, const uint8_t* data, uint64_t size, uint64_t expected_size,
                     std::vector<uint8_t>& out, std::string& err) {
  if (codec == kParquetUncompressed) {
    out.assign(data, data + size);
    return true;
  }
  if (codec != kParquetSnappy && codec != kParquetGzip) {
    err = "unsupported parquet codec: " + std::to_string(codec);
    return false;
  }
  if (expected_size > kParquetMaxPageBytes) {
    err = "parquet page is too large";
    return false;
  }
  if (codec == kParquetGzip) return gunzip_exact(data, size, expected_size, out, err);
  if (!snappy_decompress(data, size, expected_size, out, err)) return false;
  if (out.size() != expected_size) {
    err = "decompressed parquet page size mismatch";
    return false;
  }
  return true;
}

bool decode_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                          uint64_t count, std::vector<uint32_t>& values, std::string& err) {
  values.clear();
  if (bit_width == 0) {
    values.assign(static_cast<size_t>(count), 0);
    return true;
  }
  if (bit_width > 32) {
    err = "unsupported bit width in rle/bitpacked stream";
    return false;
  }
  if (count == 0) return true;
  values.reserve(static_cast<size_t>(std::min(count, kFirstReserve)));
  const uint64_t value_bytes = (bit_width + 7) / 8;
  const uint64_t mask = (uint64_t{1} << bit_width) - 1;
  uint64_t pos = 0;
  while (values.size() < count) {
    uint64_t header = 0;
    if (!read_uleb128(data, length, pos, header)) {
      err = "invalid rle/bitpacked header";
      return false;
    }
    const uint64_t wanted = count - values.size();
    if ((header & 1) == 0) {
      if (length - pos < value_bytes) {
        err = "truncated rle run";
        return false;
      }
      uint32_t value = 0;
      for (uint64_t i = 0; i < value_bytes; ++i) value |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
      pos += value_bytes;
      values.insert(values.end(), static_cast<size_t>(std::min(header >> 1, wanted)), value);
    } else {
      const uint64_t groups = header >> 1;
      if (groups > (length - pos) / bit_width) {
        err = "truncated bit-packed run";
        return false;
      }
      const uint64_t run_bytes = groups * bit_width;
      const uint64_t take = std::min(groups * 8, wanted);
      const uint8_t* run = data + pos;
      uint64_t acc = 0;
      uint32_t bits = 0;
      uint64_t next_byte = 0;
      for (uint64_t i = 0; i < take; ++i) {
        while (bits < bit_width) {
          acc |= static_cast<uint64_t>(run[next_byte++]) << bits;
          bits += 8;
        }
        values.push_back(static_cast<uint32_t>(acc & mask));
        acc >>= bit_width;
        bits -= bit_width;
      }
      pos += run_bytes;
    }
    if (values.size() < count && pos >= length) {
      err = "invalid rle/bitpacked header";
      return false;
    }
  }
  return true;
}

bool decode_levels_v1(const uint8_t* data, uint64_t size, uint64_t& pos, int32_t max_level,
                      int32_t level_encoding, uint64_t count, std::vector<uint32_t>& levels,
                      std::string& err) {
  levels.clear();
  if (max_level == 0) {
    levels.assign(static_cast<size_t>(count), 0);
    return true;
  }
  if (level_encoding != kParquetRle) {
    err = "unsupported parquet level encoding in data page v1";
    return false;
  }
  if (pos > size || size - pos < 4) {
    err = "truncated parquet level length";
    return false;
  }
  const uint32_t n = load_u32(data + pos);
  pos += 4;
  if (size - pos < n) {
    err = "truncated parquet level payload";
    return false;
  }
  if (!decode_rle_bitpacked(data + pos, n, level_bit_width(max_level), count, levels, err)) {
    return false;
  }
  pos += n;
  return true;
}

bool decode_levels_v2(const uint8_t* data, uint64_t length, int32_t max_level, uint64_t count,
                      std::vector<uint32_t>& levels, std::string& err) {
  levels.clear();
  if (max_level == 0) {
    levels.assign(static_cast<size_t>(count), 0);
    return true;
  }
  return decode_rle_bitpacked(data, length, level_bit_width(max_level), count, levels, err);
}

bool decode_plain_byte_arrays(const uint8_t* data, uint64_t length, uint64_t count,
                              std::vector<std::string>& values, std::string& err) {
  values.clear();
  std::vector<std::string_view> views;
  if (!decode_plain_views(data, length, count, views, err)) return false;
  values.reserve(views.size());
  for (const std::string_view v : views) values.emplace_back(v);
  return true;
}

bool decode_page_values(int32_t encoding, const uint8_t* data, uint64_t length, uint64_t count,
                        const std::vector<uint32_t>& definition_levels,
                        int16_t max_definition_level, const std::vector<std::string>& dictionary,
                        const TextCallback& on_text, std::string& err) {
  const uint32_t max_def = static_cast<uint32_t>(max_definition_level);
  uint64_t present = count;
  if (max_def != 0) {
    if (definition_levels.size() != count) {
      err = "definition level size mismatch";
      return false;
    }
    present = static_cast<uint64_t>(
        std::count(definition_levels.begin(), definition_levels.end(), max_def));
  }
  const auto slot_present = [&](uint64_t slot) {
    return max_def == 0 || definition_levels[slot] == max_def;
  };

  if (encoding == kParquetPlain) {
    std::vector<std::string_view> views;
    if (!decode_plain_views(data, length, present, views, err)) return false;
    std::string text;
    size_t next = 0;
    for (uint64_t slot = 0; slot < count; ++slot) {
      if (!slot_present(slot)) continue;
      const std::string_view v = views[next++];
      if (v.empty()) continue;
      text.assign(v);
      on_text(text);
    }
    return true;
  }
  if (encoding != kParquetPlainDictionary && encoding != kParquetRleDictionary) {
    err = "unsupported parquet value encoding: " + std::to_string(encoding);
    return false;
  }
  // An all-null page needs no dictionary: writers give all-null columns an
  // empty dictionary page.
  if (present == 0) return true;
  if (dictionary.empty()) {
    err = "dictionary encoded page without dictionary";
    return false;
  }
  std::vector<uint32_t> ids;
  if (!decode_dictionary_ids(data, length, present, ids, err)) return false;
  for (const uint32_t id : ids) {
    if (id >= dictionary.size()) {
      err = "dictionary id out of range";
      return false;
    }
  }
  size_t next = 0;
  for (uint64_t slot = 0; slot < count; ++slot) {
    if (!slot_present(slot)) continue;
    const std::string& v = dictionary[ids[next++]];
    if (!v.empty()) on_text(v);
  }
  return true;
}
