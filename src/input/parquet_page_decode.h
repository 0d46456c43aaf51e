#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/text_records.h"

// Decoders for the bytes of one Parquet page. Each empties its output first
// and on failure returns false and assigns err with a message that names no
// file (the column reader adds it); the output is then unspecified.

// Codec numbers.
inline constexpr int32_t kParquetUncompressed = 0;
inline constexpr int32_t kParquetSnappy = 1;
inline constexpr int32_t kParquetGzip = 2;
// Encoding numbers.
inline constexpr int32_t kParquetPlain = 0;
inline constexpr int32_t kParquetPlainDictionary = 2;
inline constexpr int32_t kParquetRle = 3;
inline constexpr int32_t kParquetRleDictionary = 8;

// Largest uncompressed page accepted, and most value slots in one page: a
// damaged header cannot make a page take more memory than these allow.
inline constexpr uint64_t kParquetMaxPageBytes = uint64_t{1} << 30;
inline constexpr uint64_t kParquetMaxPageValues = uint64_t{1} << 27;

// Decompresses a page with the codec (0 none, 1 Snappy, 2 gzip) into out.
// Compressed pages must decompress to exactly expected_size bytes, and no
// more than that is ever produced ("decompressed parquet page size mismatch").
// Uncompressed input is copied as it is. Other codecs: "unsupported parquet
// codec: N".
bool decompress_page(int32_t codec, const uint8_t* data, uint64_t size, uint64_t expected_size,
                     std::vector<uint8_t>& out, std::string& err);

// Decodes exactly count values of bit_width bits from the RLE/bit-packing
// hybrid stream in data[0, length).
bool decode_rle_bitpacked(const uint8_t* data, uint64_t length, uint32_t bit_width,
                          uint64_t count, std::vector<uint32_t>& values, std::string& err);

// Decodes count levels of a version 1 data page at pos (a 4-byte length, then
// an RLE/bit-packed section) and moves pos past the section. Max level 0
// gives count zeros and reads nothing.
bool decode_levels_v1(const uint8_t* data, uint64_t size, uint64_t& pos, int32_t max_level,
                      int32_t level_encoding, uint64_t count, std::vector<uint32_t>& levels,
                      std::string& err);

// Decodes count levels from the whole level section data[0, length) of a
// version 2 data page. Max level 0 gives count zeros.
bool decode_levels_v2(const uint8_t* data, uint64_t length, int32_t max_level, uint64_t count,
                      std::vector<uint32_t>& levels, std::string& err);

// Decodes count PLAIN byte arrays (4-byte length, then the bytes); bytes after
// the last value are ignored.
bool decode_plain_byte_arrays(const uint8_t* data, uint64_t length, uint64_t count,
                              std::vector<std::string>& values, std::string& err);

// Decodes the value section of a data page with count slots (PLAIN or
// dictionary indices) and calls on_text for every present, non-empty value in
// slot order. A slot is present when max_definition_level is 0 or its level
// equals it. Values are all decoded before the first call.
bool decode_page_values(int32_t encoding, const uint8_t* data, uint64_t length, uint64_t count,
                        const std::vector<uint32_t>& definition_levels,
                        int16_t max_definition_level, const std::vector<std::string>& dictionary,
                        const TextCallback& on_text, std::string& err);
