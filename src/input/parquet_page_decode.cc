/*
 * Implements the page decoders: codec dispatch with an exact-size gzip inflate, a piecewise cursor
 * over RLE/bit-packing hybrid streams, the locating of v1 and v2 level sections, dictionary
 * indexing and value delivery. decode_page_values ties them together. It walks the definition
 * levels once to count present slots, checks the PLAIN byte arrays or dictionary ids in a pass
 * that calls nothing, then walks the levels again in step with the values and calls on_text. The
 * cursor is the shared machinery: walk_rle_bitpacked, decode_rle_bitpacked and the dictionary path
 * all call start_rle_bitpacked, then next_rle_bitpacked until values_left reaches zero.
 */
#include "input/parquet_page_decode.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "input/snappy.h"
#include "input/varint.h"

namespace {

// Little-endian 32-bit read; every caller has already checked that four bytes lie in range at p.
uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Counts the bits needed to hold 0..max_level: max_level 0 gives 0, 1 gives 1, 3 gives 2, 4 gives
// 3.
uint32_t level_bit_width(int32_t max_level) {
  uint32_t width = 0;
  for (uint32_t v = static_cast<uint32_t>(max_level); v != 0; v >>= 1) ++width;
  return width;
}

// Grows out by doubling from min(capacity, max(4 * size, 64 KiB)) and never past expected + 1
// bytes. Succeeds only when the stream ends after exactly expected bytes. On every path out is
// trimmed to the bytes actually produced.
bool gunzip_exact(const uint8_t* data, uint64_t size, uint64_t expected,
                  std::vector<uint8_t>& out, std::string& err) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  // A windowBits value of 31 (15 + 16) asks zlib for the largest window and a gzip wrapper;
  // inflateInit2_ is the function behind the inflateInit2 macro.
  if (inflateInit2_(&zs, 31, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    err = "gzip inflateInit2 failed";
    return false;
  }
  // One spare byte past the declared size shows a page that holds more.
  const uint64_t capacity = expected + 1;
  // Example: size 1000 and expected 100000 start at 65536 bytes, then grow once to 100001.
  out.assign(static_cast<size_t>(std::min(capacity, std::max<uint64_t>(size * 4, 65536))), 0);
  uint64_t produced = 0;
  uint64_t fed = 0;
  bool ok = false;
  for (;;) {
    // Growth happens only when out is full. If out is already at capacity without the stream
    // ending, the page holds more than expected and the loop stops.
    if (produced == out.size()) {
      if (out.size() >= capacity) break;
      out.resize(static_cast<size_t>(std::min(capacity, uint64_t{out.size()} * 2)), 0);
    }
    // zlib counts in 32 bits; feed large inputs in slices.
    const uint64_t in_left = size - fed;
    zs.next_in = const_cast<Bytef*>(data + fed);
    // avail_in and avail_out are uInt, so each call sees at most 1 GiB of input and of output
    // space; the loop comes back for the rest.
    zs.avail_in = static_cast<uInt>(std::min<uint64_t>(in_left, 1u << 30));
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size() - produced, 1u << 30));
    const uInt in_before = zs.avail_in;
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // zlib may stop partway through its input or output, so progress is counted from what it
    // actually consumed and wrote.
    fed += in_before - zs.avail_in;
    produced += out_before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Any other code ends the loop as a failure, including Z_BUF_ERROR when the input runs out
    // before the stream end.
    if (rc != Z_OK) {
      err = "gzip inflate failed";
      break;
    }
  }
  inflateEnd(&zs);
  out.resize(static_cast<size_t>(produced));
  if (ok && produced == expected) return true;
  // A stream that ended at another size, or output that reached the spare byte, reports the size
  // mismatch. A zlib error with less output keeps its own message.
  if (ok || produced > expected) err = "decompressed parquet page size mismatch";
  return false;
}

// Value i of a bit-packed run: bits i * width up to (i + 1) * width - 1,
// lowest bit first.
uint32_t unpack_value(const uint8_t* run, uint64_t i, uint32_t width) {
  // Example: width 3, i 5 gives bit 15, shift 7, p = run + 1 and bytes = (7 + 3 + 7) / 8 = 2, so
  // the value is ((p[0] | p[1] << 8) >> 7) & 7. With width 32 and shift 7 it reads 5 bytes, which
  // still fit in the 64-bit accumulator.
  const uint64_t bit = i * width;
  const uint32_t shift = static_cast<uint32_t>(bit & 7);
  const uint8_t* p = run + (bit >> 3);
  const uint32_t bytes = (shift + width + 7) / 8;
  uint64_t acc = 0;
  for (uint32_t k = 0; k < bytes; ++k) acc |= static_cast<uint64_t>(p[k]) << (8 * k);
  return static_cast<uint32_t>((acc >> shift) & ((uint64_t{1} << width) - 1));
}

// Calls on_piece for every piece of a stream of count values; stops with
// false when the stream is malformed or on_piece returns false.
template <typename OnPiece>
bool walk_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width, uint64_t count,
                        std::string& err, OnPiece&& on_piece) {
  RleBitPackedCursor cursor;
  if (!start_rle_bitpacked(data, length, bit_width, count, cursor, err)) return false;
  RleBitPackedPiece piece;
  // Each step asks for all remaining values, so an RLE run of any length is a single piece, while
  // a bit-packed run yields one value per step.
  while (cursor.values_left > 0) {
    if (!next_rle_bitpacked(cursor, cursor.values_left, piece, err)) return false;
    if (!on_piece(piece)) return false;
  }
  return true;
}

// Calls on_present(n) for every run of n present slots among count, in slot
// order; runs of nulls are stepped over whole.
template <typename OnPresent>
bool for_each_present_run(const ParquetLevels& levels, uint64_t count, uint32_t max_def,
                          std::string& err, OnPresent&& on_present) {
  // With max_def 0 every slot is present, so the page is a single run of count, and no level bytes
  // are read.
  if (max_def == 0) return count == 0 || on_present(count);
  return walk_rle_bitpacked(levels.data, levels.length, levels.bit_width, count, err,
                            [&](const RleBitPackedPiece& piece) {
                              // Pieces whose level is below max_def are nulls and are passed over
                              // without a call. Present pieces are reported one by one and are not
                              // merged, so a bit-packed run gives on_present(1) per slot.
                              return piece.value != max_def || on_present(piece.count);
                            });
}

// Checks that count PLAIN byte arrays lie within data[0, length) and calls
// on_value(offset of the value's bytes, its length) for each.
template <typename OnValue>
bool walk_plain_byte_arrays(const uint8_t* data, uint64_t length, uint64_t count,
                            std::string& err, OnValue&& on_value) {
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // pos never passes length, because it advances only after both checks pass, so these
    // subtractions cannot wrap.
    if (length - pos < 4) {
      err = "truncated parquet plain byte array length";
      return false;
    }
    const uint32_t n = load_u32(data + pos);
    // Written as a subtraction so that a large n cannot overflow pos + 4 + n. Example: length 10
    // with a first prefix of 7 leaves 6 < 7 and is refused.
    if (length - pos - 4 < n) {
      err = "truncated parquet plain byte array payload";
      return false;
    }
    on_value(pos, n);
    pos += 4 + uint64_t{n};
  }
  return true;
}

// The index stream of a dictionary-encoded page, which must hold count
// indices: from byte 1 after the bit width, or behind a 4-byte length,
// which some writers put there.
bool find_dictionary_ids(const uint8_t* data, uint64_t length, uint64_t count,
                         ParquetLevels& ids, std::string& err) {
  if (length == 0) {
    err = "missing parquet dictionary id bit width";
    return false;
  }
  // Records the candidate stream, then walks it whole to confirm that all count indices can be
  // read from it.
  const auto holds_all = [&](const uint8_t* stream, uint64_t stream_length) {
    ids = ParquetLevels{stream, stream_length, data[0], count};
    return walk_rle_bitpacked(stream, stream_length, data[0], count, err,
                              [](const RleBitPackedPiece&) { return true; });
  };
  // The plain form is tried first: the indices start right after the bit-width byte.
  if (holds_all(data + 1, length - 1)) return true;
  if (length < 5) return false;
  // Example: bytes [w, 4, 0, 0, 0, a, b, c, d] give n = 4, which is at most length - 5 = 4, so the
  // stream is the four bytes from data + 5.
  const uint32_t n = load_u32(data + 1);
  if (n > length - 5) return false;
  return holds_all(data + 5, n);
}

// Indexed by codec number, matching the kParquet codec constants.
constexpr std::string_view kCodecNames[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                           "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
// Number 1 was never given a name that lasted.
constexpr std::string_view kEncodingNames[] = {"PLAIN",
                                              "",
                                              "PLAIN_DICTIONARY",
                                              "RLE",
                                              "BIT_PACKED",
                                              "DELTA_BINARY_PACKED",
                                              "DELTA_LENGTH_BYTE_ARRAY",
                                              "DELTA_BYTE_ARRAY",
                                              "RLE_DICTIONARY",
                                              "BYTE_STREAM_SPLIT"};

}  // namespace

std::string describe_parquet_number(int32_t number, std::span<const std::string_view> names) {
  const std::string digits = std::to_string(number);
  // Negative numbers, numbers past the table and empty names print digits only: encoding 1 gives
  // "1", 9 gives "BYTE_STREAM_SPLIT (9)", 12 gives "12".
  if (number < 0 || static_cast<size_t>(number) >= names.size() || names[number].empty()) {
    return digits;
  }
  return std::string(names[number]) + " (" + digits + ")";
}

std::string describe_parquet_codec(int32_t codec) {
  return describe_parquet_number(codec, kCodecNames);
}

std::string describe_parquet_encoding(int32_t encoding) {
  return describe_parquet_number(encoding, kEncodingNames);
}

bool decompress_page(int32_t codec, const uint8_t* data, uint64_t size, uint64_t expected_size,
                     std::vector<uint8_t>& out, std::string& err) {
  if (codec == kParquetUncompressed) {
    // The uncompressed copy is taken as it is, without comparing size to expected_size.
    out.assign(data, data + size);
    return true;
  }
  if (codec != kParquetSnappy && codec != kParquetGzip) {
    err = "unsupported parquet codec: " + describe_parquet_codec(codec);
    return false;
  }
  // The size cap is applied before either decompressor allocates anything.
  if (expected_size > kParquetMaxPageBytes) {
    err = "parquet page is too large";
    return false;
  }
  // gunzip_exact does its own size check; only the Snappy result is compared here.
  if (codec == kParquetGzip) return gunzip_exact(data, size, expected_size, out, err);
  if (!snappy_decompress(data, size, expected_size, out, err)) return false;
  if (out.size() != expected_size) {
    err = "decompressed parquet page size mismatch";
    return false;
  }
  return true;
}

bool start_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                         uint64_t count, RleBitPackedCursor& cursor, std::string& err) {
  // Every field is reset, so a reused cursor carries no run or position from an earlier stream.
  cursor = RleBitPackedCursor{};
  cursor.data = data;
  cursor.length = length;
  cursor.bit_width = bit_width;
  cursor.values_left = count;
  // Width 0 makes the whole stream one RLE run of count zeros: pos stays at 0 and no byte is read.
  if (bit_width == 0) {
    cursor.run_left = count;
    cursor.run_is_rle = true;
    return true;
  }
  // The limit of 32 keeps values within uint32_t and keeps unpack_value's reads within its 64-bit
  // accumulator.
  if (bit_width > 32) {
    err = "unsupported bit width in rle/bitpacked stream";
    return false;
  }
  return true;
}

bool next_rle_bitpacked(RleBitPackedCursor& c, uint64_t max, RleBitPackedPiece& piece,
                        std::string& err) {
  // Runs of length 0 are allowed; each header takes a byte, so this ends.
  while (c.run_left == 0) {
    uint64_t header = 0;
    // Run headers are ULEB128. A low bit of 0 means an RLE run repeated header >> 1 times; a low
    // bit of 1 means header >> 1 bit-packed groups of 8 values. The pos check makes a header
    // missing at the end of the data fail.
    if (c.pos >= c.length || !read_uleb128(c.data, c.length, c.pos, header)) {
      err = "invalid rle/bitpacked header";
      return false;
    }
    if ((header & 1) == 0) {
      // An RLE value takes ceil(width / 8) little-endian bytes: width 3 takes 1 byte, width 17
      // takes 3.
      const uint64_t value_bytes = (c.bit_width + 7) / 8;
      if (c.length - c.pos < value_bytes) {
        err = "truncated rle run";
        return false;
      }
      // Taken as stored, not masked to the bit width.
      uint32_t value = 0;
      for (uint64_t i = 0; i < value_bytes; ++i) {
        value |= static_cast<uint32_t>(c.data[c.pos + i]) << (8 * i);
      }
      c.pos += value_bytes;
      c.run_is_rle = true;
      c.rle_value = value;
      // A run longer than the values still owed is cut, so surplus repeats are never handed out.
      c.run_left = std::min(header >> 1, c.values_left);
    } else {
      const uint64_t groups = header >> 1;
      // Each group of 8 values takes exactly bit_width bytes. Dividing the bytes left, rather than
      // multiplying groups, avoids overflow. Example: width 3 with 2 groups needs 6 bytes for 16
      // values.
      if (groups > (c.length - c.pos) / c.bit_width) {
        err = "truncated bit-packed run";
        return false;
      }
      c.run_is_rle = false;
      c.packed = c.data + c.pos;
      c.packed_next = 0;
      c.pos += groups * c.bit_width;
      // The filler of the last group is never handed out.
      c.run_left = std::min(groups * 8, c.values_left);
    }
  }
  if (c.run_is_rle) {
    // An RLE run hands out as much as the caller allows in one piece.
    piece.count = std::min(max, c.run_left);
    piece.value = c.rle_value;
  } else {
    piece.count = 1;
    // A bit-packed run hands out one value per call; the check at header time keeps every read
    // inside the run's bytes.
    piece.value = unpack_value(c.packed, c.packed_next++, c.bit_width);
  }
  // Both counters fall together; once values_left is zero, callers stop asking.
  c.run_left -= piece.count;
  c.values_left -= piece.count;
  return true;
}

bool decode_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                          uint64_t count, std::vector<uint32_t>& values, std::string& err) {
  values.clear();
  return walk_rle_bitpacked(data, length, bit_width, count, err,
                            [&](const RleBitPackedPiece& piece) {
                              // This path stores one entry per value, unlike the page decoders.
                              values.insert(values.end(), static_cast<size_t>(piece.count),
                                            piece.value);
                              return true;
                            });
}

bool decode_levels_v1(const uint8_t* data, uint64_t size, uint64_t& pos, int32_t max_level,
                      int32_t level_encoding, uint64_t count, ParquetLevels& levels,
                      std::string& err) {
  // Levels start as an empty zero-width stream of count, so with max_level 0 nothing is read and
  // pos is left unchanged.
  levels = ParquetLevels{nullptr, 0, 0, count};
  if (max_level == 0) return true;
  if (level_encoding != kParquetRle) {
    err = "unsupported parquet level encoding in data page v1: " +
          describe_parquet_encoding(level_encoding);
    return false;
  }
  // The pos > size test guards the subtraction that follows it.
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
  // The width comes from max_level (max 2 gives width 2); the section's contents are checked only
  // when it is walked.
  levels = ParquetLevels{data + pos, n, level_bit_width(max_level), count};
  pos += n;
  return true;
}

void decode_levels_v2(const uint8_t* data, uint64_t length, int32_t max_level, uint64_t count,
                      ParquetLevels& levels) {
  // A v2 section has no length prefix of its own; its byte length comes from the page header.
  levels = ParquetLevels{data, length, max_level == 0 ? 0 : level_bit_width(max_level), count};
}

std::string_view ParquetDictionary::entry(size_t i) const {
  // i must be below size(). index_plain_byte_arrays checked that each recorded prefix and its
  // bytes lie within page.
  const uint32_t at = starts[i];
  return std::string_view(reinterpret_cast<const char*>(page.data()) + at + 4,
                          load_u32(page.data() + at));
}

bool index_plain_byte_arrays(ParquetDictionary& dictionary, uint64_t count, std::string& err) {
  dictionary.starts.clear();
  const std::vector<uint8_t>& page = dictionary.page;
  // Offsets are stored as uint32_t, so a larger page could not be indexed.
  if (page.size() > UINT32_MAX) {
    err = "parquet dictionary page is too large";
    return false;
  }
  // Each entry takes at least its 4-byte length.
  dictionary.starts.reserve(static_cast<size_t>(std::min<uint64_t>(count, page.size() / 4)));
  return walk_plain_byte_arrays(page.data(), page.size(), count, err, [&](uint64_t at, uint32_t) {
    dictionary.starts.push_back(static_cast<uint32_t>(at));
  });
}

bool decode_page_values(int32_t encoding, const uint8_t* data, uint64_t length, uint64_t count,
                        const ParquetLevels& definition_levels, int16_t max_definition_level,
                        const ParquetDictionary& dictionary,
                        const TextCallback& on_text,
                        std::string& err) {
  const uint32_t max_def = static_cast<uint32_t>(max_definition_level);
  // The levels must describe exactly the page's slots, or presence and values would fall out of
  // step.
  if (max_def != 0 && definition_levels.count != count) {
    err = "definition level size mismatch";
    return false;
  }
  uint64_t present = 0;
  // The first pass over the levels counts the present slots and checks the whole level stream
  // before anything is delivered.
  if (!for_each_present_run(definition_levels, count, max_def, err, [&](uint64_t n) {
        present += n;
        return true;
      })) {
    return false;
  }
  std::string text;

  if (encoding == kParquetPlain) {
    // This checking pass makes sure every present value lies within data, so the loads below need
    // no bounds tests. Bytes after the last value are allowed.
    if (!walk_plain_byte_arrays(data, length, present, err, [](uint64_t, uint32_t) {})) {
      return false;
    }
    uint64_t pos = 0;
    return for_each_present_run(definition_levels, count, max_def, err, [&](uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t size = load_u32(data + pos);
        // Empty values are not delivered, but they still advance pos.
        if (size > 0) {
          // One std::string is reused for every value, so its contents change after on_text
          // returns.
          text.assign(reinterpret_cast<const char*>(data + pos + 4), size);
          on_text(text);
        }
        pos += 4 + uint64_t{size};
      }
      return true;
    });
  }
  if (encoding != kParquetPlainDictionary && encoding != kParquetRleDictionary) {
    err = "unsupported parquet value encoding: " + describe_parquet_encoding(encoding);
    return false;
  }
  // An all-null page needs no dictionary: writers give all-null columns an
  // empty dictionary page.
  if (present == 0) return true;
  if (dictionary.size() == 0) {
    err = "dictionary encoded page without dictionary";
    return false;
  }
  ParquetLevels ids;
  if (!find_dictionary_ids(data, length, present, ids, err)) return false;
  // A whole pass rejects any id at or above the dictionary size before the first on_text.
  if (!walk_rle_bitpacked(ids.data, ids.length, ids.bit_width, present, err,
                          [&](const RleBitPackedPiece& piece) {
                            if (piece.value < dictionary.size()) return true;
                            err = "dictionary id out of range";
                            return false;
                          })) {
    return false;
  }
  // A fresh cursor over the same ids drives the delivery pass.
  RleBitPackedCursor cursor;
  if (!start_rle_bitpacked(ids.data, ids.length, ids.bit_width, present, cursor, err)) {
    return false;
  }
  return for_each_present_run(definition_levels, count, max_def, err, [&](uint64_t n) {
    while (n > 0) {
      RleBitPackedPiece piece;
      // Asking for at most n splits an id run at null boundaries. Example: a run of 5 equal ids
      // under levels giving present 3, null, present 2 yields pieces of 3 and 2.
      if (!next_rle_bitpacked(cursor, n, piece, err)) return false;
      n -= piece.count;
      const std::string_view entry = dictionary.entry(piece.value);
      if (entry.empty()) continue;  // skipped, however long the run
      text.assign(entry);
      // A run of k equal ids assigns text once and calls on_text k times.
      for (uint64_t i = 0; i < piece.count; ++i) on_text(text);
    }
    return true;
  });
}
