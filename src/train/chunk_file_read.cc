#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string_view>

#include "train/chunk_file.h"
#include "train/little_endian.h"
#include "train/saturating.h"

namespace {

// An open chunk file with its size, read in exact pieces.
struct ChunkReader {
  int fd = -1;
  uint64_t size = 0;

  ChunkReader() = default;
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() {
    if (fd >= 0) ::close(fd);
  }

  // `name` in the folder open as `dir_fd` (AT_FDCWD: a path); only a
  // regular file reads.
  bool open(int dir_fd, const std::string& name) {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
  }

  bool read(char* out, uint64_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, out, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      n -= static_cast<uint64_t>(got);
    }
    return true;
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

// True when `entries` records lie inside `block`; with `exact`, when they
// also fill it to its last byte.
bool records_fit(std::string_view block, uint64_t entries, bool exact) {
  uint64_t pos = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (block.size() - pos < kChunkRecordMinBytes) return false;
    const uint32_t key_len = load_u32_le(block.data() + pos);
    if (block.size() - pos - kChunkRecordMinBytes < key_len) return false;
    pos += kChunkRecordMinBytes + key_len;
  }
  return !exact || pos == block.size();
}

// "CBK1": the rest of the file holds the records, maybe followed by more
// bytes; the header check has bounded it by the file's size.
bool read_v1_block(ChunkReader& reader, const ChunkHeader& header, std::string& block) {
  block.assign(reader.size - kChunkHeaderBytesV1, '\0');
  return reader.read(block.data(), block.size()) && records_fit(block, header.entries, false);
}

// "CBK2": the block in one piece, inflated in one call into exactly
// raw_size bytes, which the records fill exactly.
bool read_v2_block(ChunkReader& reader, const ChunkHeader& header, std::string& block) {
  block.clear();
  if (header.raw_size == 0) return header.entries == 0;
  std::string compressed(header.compressed_size, '\0');
  if (!reader.read(compressed.data(), header.compressed_size)) return false;
  block.assign(header.raw_size, '\0');
  uLongf raw_length = static_cast<uLongf>(header.raw_size);
  if (uncompress(reinterpret_cast<Bytef*>(block.data()), &raw_length,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(header.compressed_size)) != Z_OK ||
      raw_length != header.raw_size) {
    return false;
  }
  return records_fit(block, header.entries, true);
}

}  // namespace

bool read_chunk_header(const std::string& path, ChunkHeader& header) {
  ChunkReader reader;
  return reader.open(AT_FDCWD, path) && read_header(reader, header);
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
  if (!reader.open(AT_FDCWD, path) || !read_header(reader, h) || !chunk_header_fits_file(h, reader.size)) {
    return false;
  }
  header = h;
  return true;
}

bool read_chunk_records(const std::string& path, ChunkRecords& records) {
  return read_chunk_records_in(AT_FDCWD, path, records);
}

bool read_chunk_records_in(int dir_fd, const std::string& name, ChunkRecords& records) {
  ChunkReader reader;
  ChunkHeader& header = records.header;
  if (!reader.open(dir_fd, name) || !read_header(reader, header) ||
      !chunk_header_fits_file(header, reader.size)) {
    return false;
  }
  return header.magic == kChunkMagicV1 ? read_v1_block(reader, header, records.block)
                                       : read_v2_block(reader, header, records.block);
}

bool merge_chunk_file(const std::string& path, WordCounts& totals, uint64_t* docs) {
  ChunkRecords records;
  if (!read_chunk_records(path, records)) return false;
  std::string key;  // scratch: a word already present costs no allocation
  for_each_chunk_record(records, [&](std::string_view word, uint32_t count) {
    key.assign(word);
    uint64_t& total = totals.try_emplace(key, 0).first->second;
    total = saturating_add(total, uint64_t{count});
  });
  if (docs != nullptr) *docs = saturating_add(*docs, records.header.docs);
  return true;
}
