#include <zlib.h>

#include <fstream>
#include <string_view>

#include "train/chunk_file.h"
#include "train/little_endian.h"
#include "train/saturating.h"

namespace {

// An open chunk file with its size, read in exact pieces.
struct ChunkReader {
  std::ifstream in;
  uint64_t size = 0;

  bool open(const std::string& path) {
    in.open(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0) return false;
    size = static_cast<uint64_t>(end);
    in.seekg(0, std::ios::beg);
    return static_cast<bool>(in);
  }

  bool read(char* out, uint64_t n) {
    in.read(out, static_cast<std::streamsize>(n));
    return static_cast<uint64_t>(in.gcount()) == n;
  }
};

// Reads and recognises the header; "CBK1" leaves the stream after its 24
// bytes, "CBK2" after its 40.
bool read_header(ChunkReader& reader, ChunkHeader& header) {
  char bytes[kChunkHeaderBytesV2];
  if (!reader.read(bytes, kChunkHeaderBytesV1)) return false;
  ChunkHeader h;
  std::copy(bytes, bytes + 4, h.magic.begin());
  h.version = load_u32_le(bytes + 4);
  h.docs = load_u64_le(bytes + 8);
  h.entries = load_u64_le(bytes + 16);
  if (h.magic == kChunkMagicV1 && h.version == kChunkVersionV1) {
    h.raw_size = 0;
    h.compressed_size = 0;
  } else if (h.magic == kChunkMagicV2 && h.version == kChunkVersionV2) {
    if (!reader.read(bytes + kChunkHeaderBytesV1, kChunkHeaderBytesV2 - kChunkHeaderBytesV1)) {
      return false;
    }
    h.raw_size = load_u64_le(bytes + 24);
    h.compressed_size = load_u64_le(bytes + 32);
  } else {
    return false;
  }
  header = h;
  return true;
}

// Adds one record; `key` is scratch space, so a word already present costs
// no allocation.
void add_record(WordCounts& totals, std::string& key, std::string_view word, uint32_t count) {
  key.assign(word);
  uint64_t& total = totals.try_emplace(key, 0).first->second;
  total = saturating_add(total, uint64_t{count});
}

// "CBK1": records straight from the stream, each checked against what is
// left of the file before its key is allocated.
bool merge_v1_records(ChunkReader& reader, const ChunkHeader& header, WordCounts& totals) {
  uint64_t left = reader.size - kChunkHeaderBytesV1;
  std::string word;
  std::string key;
  char field[4];
  for (uint64_t i = 0; i < header.entries; ++i) {
    if (left < kChunkRecordMinBytes || !reader.read(field, 4)) return false;
    const uint32_t key_len = load_u32_le(field);
    left -= kChunkRecordMinBytes;
    if (key_len > left) return false;
    left -= key_len;
    word.resize(key_len);
    if (!reader.read(word.data(), key_len) || !reader.read(field, 4)) return false;
    add_record(totals, key, word, load_u32_le(field));
  }
  return true;
}

// "CBK2": the block in one piece, inflated in one call into exactly
// raw_size bytes, parsed in place.
bool merge_v2_records(ChunkReader& reader, const ChunkHeader& header, WordCounts& totals) {
  if (header.raw_size == 0) return header.entries == 0;
  std::string compressed(header.compressed_size, '\0');
  if (!reader.read(compressed.data(), header.compressed_size)) return false;
  std::string raw(header.raw_size, '\0');
  uLongf raw_length = static_cast<uLongf>(header.raw_size);
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_length,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(header.compressed_size)) != Z_OK ||
      raw_length != header.raw_size) {
    return false;
  }
  compressed = std::string();
  const std::string_view block(raw);
  std::string key;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < header.entries; ++i) {
    if (block.size() - pos < kChunkRecordMinBytes) return false;
    const uint32_t key_len = load_u32_le(block.data() + pos);
    if (block.size() - pos - kChunkRecordMinBytes < key_len) return false;
    const std::string_view word = block.substr(pos + 4, key_len);
    add_record(totals, key, word, load_u32_le(block.data() + pos + 4 + key_len));
    pos += kChunkRecordMinBytes + key_len;
  }
  return pos == block.size();
}

}  // namespace

bool read_chunk_header(const std::string& path, ChunkHeader& header) {
  ChunkReader reader;
  return reader.open(path) && read_header(reader, header);
}

bool chunk_header_fits_file(const ChunkHeader& header, uint64_t file_size) {
  const uint64_t least_records = saturating_mul(header.entries, kChunkRecordMinBytes);
  if (header.magic == kChunkMagicV1 && header.version == kChunkVersionV1) {
    return file_size >= kChunkHeaderBytesV1 && file_size - kChunkHeaderBytesV1 >= least_records;
  }
  if (header.magic != kChunkMagicV2 || header.version != kChunkVersionV2) return false;
  if (file_size < kChunkHeaderBytesV2 || file_size - kChunkHeaderBytesV2 != header.compressed_size) {
    return false;
  }
  if ((header.raw_size == 0) != (header.entries == 0)) return false;
  if (header.raw_size < least_records) return false;
  return header.raw_size <= saturating_mul(header.compressed_size, kZlibMaxExpansion);
}

bool read_checked_chunk_header(const std::string& path, ChunkHeader& header) {
  ChunkReader reader;
  ChunkHeader h;
  if (!reader.open(path) || !read_header(reader, h) || !chunk_header_fits_file(h, reader.size)) {
    return false;
  }
  header = h;
  return true;
}

bool merge_chunk_file(const std::string& path, WordCounts& totals, uint64_t* docs) {
  ChunkReader reader;
  ChunkHeader header;
  if (!reader.open(path) || !read_header(reader, header) ||
      !chunk_header_fits_file(header, reader.size)) {
    return false;
  }
  const bool v1 = header.magic == kChunkMagicV1;
  if (!(v1 ? merge_v1_records(reader, header, totals) : merge_v2_records(reader, header, totals))) {
    return false;
  }
  if (docs != nullptr) *docs = saturating_add(*docs, header.docs);
  return true;
}
