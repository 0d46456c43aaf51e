// Pages of a Parquet column chunk: the first bytes choose the codec, the
// definition level and the declared value count, the rest are the chunk's
// pages. They are read through the whole column reader (from a file with a
// valid footer) and through each page decoder directly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "input/parquet_page_decode.h"
#include "input/parquet_reader.h"
#include "input/snappy.h"
#include "support/parquet_file_builder.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = "/tmp/parquet_page_fuzz_" + std::to_string(::getpid()) + ".parquet";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const int64_t num_values = data[1] | (data[2] << 8);
  const uint8_t* body = data + 3;
  const size_t body_size = size - 3;

  parquet_test::ChunkPlan chunk;
  chunk.codec = (mode & 3) % 3;
  chunk.num_values = num_values;
  chunk.prefix.assign(reinterpret_cast<const char*>(body), body_size);
  chunk.dictionary_offset_override = (mode & 4) ? 4 : -1;
  {
    std::ofstream out(scratch_path(), std::ios::binary | std::ios::trunc);
    out << parquet_test::build_parquet({{chunk}});
  }
  std::string err;
  size_t delivered = 0;
  read_parquet_text_column(
      scratch_path(), "c0", [&](const std::string& v) { delivered += v.size(); }, err);

  std::vector<uint8_t> out;
  decompress_page((mode & 3) % 3, body, body_size, (mode & 8) ? body_size * 4 : body_size, out, err);
  std::vector<uint32_t> values;
  decode_rle_bitpacked(body, body_size, mode % 34, num_values, values, err);
  uint64_t pos = 0;
  ParquetLevels levels;
  decode_levels_v1(body, body_size, pos, mode % 5, 3, num_values, levels, err);
  ParquetDictionary dictionary;
  dictionary.page = {1, 0, 0, 0, 'a', 0, 0, 0, 0, 2, 0, 0, 0, 'b', 'c'};
  index_plain_byte_arrays(dictionary, 3, err);
  // Levels from the front of the body, values from the rest.
  const uint64_t split = body_size / 2;
  decode_levels_v2(body, split, 1, static_cast<uint64_t>(num_values), levels);
  decode_page_values((mode & 16) ? 8 : 0, body + split, body_size - split,
                     static_cast<uint64_t>(num_values), levels, (mode & 32) ? 1 : 0, dictionary,
                     [&](const std::string&) {}, err);
  return 0;
}
