#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/text_records.h"

// Decoders for the bytes of one Parquet page. Each empties its output first
// and on failure returns false and assigns err with a message that names no
// file (the column reader adds it); the output is then unspecified. Nothing
// here holds one entry per value of a page: levels and dictionary indices
// are walked run by run, values are read where they lie, so a page costs
// the memory of its bytes whatever counts it declares.

// Codec numbers.
inline constexpr int32_t kParquetUncompressed = 0;
inline constexpr int32_t kParquetSnappy = 1;
inline constexpr int32_t kParquetGzip = 2;
// Encoding numbers.
inline constexpr int32_t kParquetPlain = 0;
inline constexpr int32_t kParquetPlainDictionary = 2;
inline constexpr int32_t kParquetRle = 3;
inline constexpr int32_t kParquetRleDictionary = 8;

// How a refusal names a number of one of Parquet's enumerations: "NAME (N)"
// when names[N] is a name, else N alone. The codec and encoding forms use
// Parquet's own names ("ZSTD (6)", "DELTA_BYTE_ARRAY (7)").
std::string describe_parquet_number(int32_t number, std::span<const std::string_view> names);
std::string describe_parquet_codec(int32_t codec);
std::string describe_parquet_encoding(int32_t encoding);

// Largest uncompressed page accepted, and most value slots in one page: a
// damaged header cannot make a page take more memory than these allow.
inline constexpr uint64_t kParquetMaxPageBytes = uint64_t{1} << 30;
inline constexpr uint64_t kParquetMaxPageValues = uint64_t{1} << 27;

// Decompresses a page with the codec (0 none, 1 Snappy, 2 gzip) into out.
// Compressed pages must decompress to exactly expected_size bytes, and no
// more than that is ever produced ("decompressed parquet page size mismatch").
// Uncompressed input is copied as it is. Other codecs: "unsupported parquet
// codec: " + describe_parquet_codec.
bool decompress_page(int32_t codec, const uint8_t* data, uint64_t size, uint64_t expected_size,
                     std::vector<uint8_t>& out, std::string& err);

// A stretch of an RLE/bit-packing hybrid stream: `count` equal values
// (`value`) from an RLE run, or a single value from a bit-packed run.
struct RleBitPackedPiece {
  uint64_t count = 0;
  uint32_t value = 0;
};

// Reads an RLE/bit-packing hybrid stream of a known number of values piece
// by piece, so an RLE run of any length is one step and nothing is stored.
struct RleBitPackedCursor {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint32_t bit_width = 0;
  uint64_t values_left = 0;  // still to be handed out
  uint64_t pos = 0;          // the next run header
  // The current run: values of it still to hand out (cut to values_left).
  uint64_t run_left = 0;
  bool run_is_rle = false;
  uint32_t rle_value = 0;
  const uint8_t* packed = nullptr;  // a bit-packed run's bytes
  uint64_t packed_next = 0;         // the next value's index within them
};

// Starts a cursor over count values of bit_width bits in data[0, length).
// Bit width 0 gives count zeros without reading a byte. False for a bit
// width above 32 ("unsupported bit width in rle/bitpacked stream").
bool start_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                         uint64_t count, RleBitPackedCursor& cursor, std::string& err);

// The next piece, of at most `max` values (max >= 1; the caller asks for
// no more than the values left). False when the stream is malformed or ends
// before the values it owes ("invalid rle/bitpacked header", "truncated rle
// run", "truncated bit-packed run").
bool next_rle_bitpacked(RleBitPackedCursor& cursor, uint64_t max, RleBitPackedPiece& piece,
                        std::string& err);

// Decodes exactly count values into a list (for small streams; the page
// decoders walk cursors instead).
bool decode_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                          uint64_t count, std::vector<uint32_t>& values, std::string& err);

// The definition levels of one data page, still encoded: `count` levels of
// `bit_width` bits in data[0, length), or all 0 when bit_width is 0.
struct ParquetLevels {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint32_t bit_width = 0;
  uint64_t count = 0;
};

// Finds the levels of a version 1 data page at pos (a 4-byte length, then
// an RLE/bit-packed section) and moves pos past the section. Max level 0
// gives zeros and reads nothing. The section is checked when it is walked.
// A level encoding other than RLE: "unsupported parquet level encoding in
// data page v1: " + describe_parquet_encoding.
bool decode_levels_v1(const uint8_t* data, uint64_t size, uint64_t& pos, int32_t max_level,
                      int32_t level_encoding, uint64_t count, ParquetLevels& levels,
                      std::string& err);

// The levels of a version 2 data page: the whole section data[0, length).
// Max level 0 gives zeros.
void decode_levels_v2(const uint8_t* data, uint64_t length, int32_t max_level, uint64_t count,
                      ParquetLevels& levels);

// A dictionary page's entries, kept as the offsets of their length prefixes
// in the decoded page: four bytes of memory per entry, which is what each
// entry takes in the page at least.
struct ParquetDictionary {
  std::vector<uint8_t> page;
  std::vector<uint32_t> starts;

  size_t size() const { return starts.size(); }
  std::string_view entry(size_t i) const;
};

// Indexes count PLAIN byte arrays (4-byte length, then the bytes) of
// dictionary.page into dictionary.starts; bytes after the last value are
// ignored. The page may be at most 4 GiB.
bool index_plain_byte_arrays(ParquetDictionary& dictionary, uint64_t count, std::string& err);

// Decodes the value section of a data page with count slots (PLAIN or
// dictionary indices) and calls on_text for every present, non-empty value
// in slot order. A slot is present when max_definition_level is 0 or its
// level equals it. The levels and values are checked whole before the first
// call, so a malformed page delivers nothing. Other encodings:
// "unsupported parquet value encoding: " + describe_parquet_encoding.
bool decode_page_values(int32_t encoding, const uint8_t* data, uint64_t length, uint64_t count,
                        const ParquetLevels& definition_levels, int16_t max_definition_level,
                        const ParquetDictionary& dictionary,
                        const TextCallback& on_text,
                        std::string& err);
