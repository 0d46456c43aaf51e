#pragma once
// The chunk file format: one counting batch's word counts on disk.
//
// "CBK2" (written and read), little-endian, no padding:
//   0  magic "CBK2"       4  u32 version 2
//   8  u64 docs           16 u64 entries
//   24 u64 raw_size       32 u64 compressed_size
//   40 the record block compressed by zlib (compressed_size bytes), and
//      nothing after it.
// The record block is `entries` records back to back, each
//   u32 key_len, key_len bytes of the word, u32 count,
// so raw_size is the sum of 8 + key_len over the records.
// "CBK1" (read only, never written): magic "CBK1", u32 version 1, u64 docs,
// u64 entries, then the records uncompressed.
//
// Record order carries no meaning; a reader that meets a word twice adds both
// counts. None of these functions prints or names the file: callers report
// the path.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "train/chunk_counts.h"
#include "train/little_endian.h"
#include "training/word_counts.h"

inline constexpr std::array<char, 4> kChunkMagicV2 = {'C', 'B', 'K', '2'};
inline constexpr std::array<char, 4> kChunkMagicV1 = {'C', 'B', 'K', '1'};
inline constexpr uint32_t kChunkVersionV2 = 2;
inline constexpr uint32_t kChunkVersionV1 = 1;
inline constexpr uint64_t kChunkHeaderBytesV2 = 40;
inline constexpr uint64_t kChunkHeaderBytesV1 = 24;
// The smallest record: a 4-byte length, no key, a 4-byte count.
inline constexpr uint64_t kChunkRecordMinBytes = 8;
// Deflate cannot expand one byte into more than 1032 (a 258-byte match in
// two bits); a header claiming more than that is damaged.
inline constexpr uint64_t kZlibMaxExpansion = 1032;

// The header as a record; a "CBK1" header reads with raw_size and
// compressed_size 0.
struct ChunkHeader {
  std::array<char, 4> magic = kChunkMagicV2;
  uint32_t version = kChunkVersionV2;
  uint64_t docs = 0;
  uint64_t entries = 0;
  uint64_t raw_size = 0;
  uint64_t compressed_size = 0;
};

// The whole "CBK2" file for `counts` and `docs`, in memory. False (with
// `bytes` unspecified) when a word is 4 GiB or longer, which the format
// cannot hold (errno 0), or when compression fails (errno ENOMEM when the
// compressor could not get its memory, else 0).
bool encode_chunk_file(const ChunkCounts& counts, uint64_t docs, std::string& bytes);

// Writes `counts` and `docs` as a "CBK2" file at `path`. The bytes go to a
// temporary file in the same folder, are synced and renamed into place, so a
// file under the final name is always whole: on any failure (the encoding,
// a write, the sync, the close, the rename) the temporary file is removed,
// an earlier file at `path` is left as it was, and the result is false, with
// the system's reason in errno (ENOMEM when there was no memory to
// compress them, 0 when the counts could not be encoded).
// Whatever stands at `path` is replaced, never followed.
bool write_chunk_file(const std::string& path, const ChunkCounts& counts, uint64_t docs);
// The same for the chunk file `name` of the folder open as `dir_fd`: made
// and renamed into place inside that folder, wherever it has moved.
bool write_chunk_file_in(int dir_fd, const std::string& name, const ChunkCounts& counts,
                         uint64_t docs);

// Reads only the header of a "CBK2" or "CBK1" file. True when the file
// starts with a whole header of either form (magic with its own version);
// the record block is not looked at.
bool read_chunk_header(const std::string& path, ChunkHeader& header);

// True when a file of `file_size` bytes can hold what `header` announces:
// "CBK2" is exactly 40 + compressed_size bytes, raw_size is 0 exactly when
// entries is, at least 8 bytes per entry, and no more than zlib can expand
// compressed_size bytes to; "CBK1" leaves at least 8 bytes per entry after
// its header. Nothing larger than the file allows is ever allocated after it.
bool chunk_header_fits_file(const ChunkHeader& header, uint64_t file_size);

// read_chunk_header followed by chunk_header_fits_file on the file's size:
// whether the file can hold what its header announces (a resumed run reads
// a chunk whole with read_chunk_records before it takes it over).
bool read_checked_chunk_header(const std::string& path, ChunkHeader& header);

// A chunk file read whole and checked: its header and its record block
// (uncompressed), whose `header.entries` records are known to lie inside it.
struct ChunkRecords {
  ChunkHeader header;
  std::string block;
};

// Reads and checks a whole chunk file, as merge_chunk_file does, without
// adding it anywhere. False (with `records` unspecified) on any fault.
bool read_chunk_records(const std::string& path, ChunkRecords& records);
// The same for the chunk file `name` of the folder open as `dir_fd`, so that
// a run reads the chunks of the folder it wrote them into, wherever that
// folder has moved and whatever stands at its name now.
bool read_chunk_records_in(int dir_fd, const std::string& name, ChunkRecords& records);

// Calls fn(word, count) for each record of a checked block, in file order.
template <typename Fn>
void for_each_chunk_record(const ChunkRecords& records, Fn&& fn) {
  const std::string_view block = records.block;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < records.header.entries; ++i) {
    const uint32_t key_len = load_u32_le(block.data() + pos);
    fn(block.substr(pos + 4, key_len), load_u32_le(block.data() + pos + 4 + key_len));
    pos += kChunkRecordMinBytes + key_len;
  }
}

// Reads a whole chunk file, checks it and adds every record's count to
// `totals` (64-bit sums that stop at the largest value instead of wrapping),
// and the header's docs to `*docs` when `docs` is not null (saturating too).
// False when the file cannot be opened, is of neither form, does not fit its
// header, or its block does not decompress to exactly raw_size bytes of
// exactly `entries` records; `totals` and `*docs` may then hold part of the
// file's contribution, and the caller discards them.
bool merge_chunk_file(const std::string& path, WordCounts& totals, uint64_t* docs);
