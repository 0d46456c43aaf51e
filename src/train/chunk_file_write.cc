/*
 * Encodes a word-count table as a "CBK2" chunk file in memory and writes it to disk.
 * encode_chunk_file builds the uncompressed record block, writes the 40-byte header with a
 * placeholder for the compressed size, compresses the block at level 1 into the space after the
 * header, and then patches that size in. write_chunk_file and write_chunk_file_in share
 * write_chunk_file_at, which differs only in how the output file is opened.
 */
#include <fcntl.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "tokenizer/file_write.h"
#include "train/chunk_file.h"
#include "train/little_endian.h"

namespace {

// The record block of `counts`, built in one exactly sized buffer. False
// when a word does not fit the 32-bit length field.
bool build_record_block(const ChunkCounts& counts, std::string& block) {
  // The first pass only sums sizes, so the block is allocated once; words "ab" and "xyz" give 8 +
  // 2 + 8 + 3 = 21 bytes.
  uint64_t size = 0;
  for (const auto& [word, count] : counts) {
    if (word.size() > std::numeric_limits<uint32_t>::max()) return false;
    size += kChunkRecordMinBytes + word.size();
  }
  block.clear();
  block.reserve(size);
  for (const auto& [word, count] : counts) {
    append_u32_le(block, static_cast<uint32_t>(word.size()));
    block.append(word);
    append_u32_le(block, count);
  }
  return true;
}

}  // namespace

bool encode_chunk_file(const ChunkCounts& counts, uint64_t docs, std::string& bytes) {
  std::string block;
  if (!build_record_block(counts, block)) {
    errno = 0;
    return false;
  }
  // compressBound is the most zlib can produce for this block, so the resize below gives compress2
  // room enough; compress2 then replaces it with the length actually written.
  uLongf compressed_size = compressBound(static_cast<uLong>(block.size()));
  bytes.clear();
  bytes.reserve(kChunkHeaderBytesV2);
  bytes.append(kChunkMagicV2.data(), kChunkMagicV2.size());
  append_u32_le(bytes, kChunkVersionV2);
  append_u64_le(bytes, docs);
  append_u64_le(bytes, counts.size());
  append_u64_le(bytes, block.size());
  // Offset 32, where the compressed size is written once it is known.
  const size_t size_field = bytes.size();
  append_u64_le(bytes, 0);  // compressed_size, known after compressing
  bytes.resize(kChunkHeaderBytesV2 + compressed_size);
  // Level 1: every batch of the corpus passes through here.
  const int rc = compress2(reinterpret_cast<Bytef*>(bytes.data() + kChunkHeaderBytesV2),
                           &compressed_size, reinterpret_cast<const Bytef*>(block.data()),
                           static_cast<uLong>(block.size()), 1);
  if (rc != Z_OK) {
    // The compressor's window and tables come from malloc: its one failure
    // the caller can name.
    errno = rc == Z_MEM_ERROR ? ENOMEM : 0;
    return false;
  }
  // Trims the spare room the bound left after the compressed bytes.
  bytes.resize(kChunkHeaderBytesV2 + compressed_size);
  std::string size_bytes;
  append_u64_le(size_bytes, compressed_size);
  // The eight little-endian bytes overwrite the zero placeholder in place.
  std::memcpy(bytes.data() + size_field, size_bytes.data(), size_bytes.size());
  return true;
}

namespace {

bool write_chunk_file_at(int dir_fd, const std::string& path, const ChunkCounts& counts,
                         uint64_t docs) {
  std::string bytes;
  if (!encode_chunk_file(counts, docs, bytes)) return false;
  OutputFile out;
  // AT_FDCWD means `path` is a path opened as a job-owned name; any other descriptor makes `path`
  // a name inside that folder.
  if (!(dir_fd == AT_FDCWD ? out.open(path, OutputName::job_owned) : out.open_in(dir_fd, path))) {
    return false;
  }
  out.write(bytes);
  return out.commit();
}

}  // namespace

bool write_chunk_file(const std::string& path, const ChunkCounts& counts, uint64_t docs) {
  return write_chunk_file_at(AT_FDCWD, path, counts, docs);
}

bool write_chunk_file_in(int dir_fd, const std::string& name, const ChunkCounts& counts,
                         uint64_t docs) {
  return write_chunk_file_at(dir_fd, name, counts, docs);
}
