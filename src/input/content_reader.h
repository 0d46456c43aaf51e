#pragma once
// The decoded bytes of one input file, pulled a block at a time: plain,
// gzip (every member) or xz (every stream). A file of no bytes has empty
// content in every form. The line readers and the JSON document reader both
// draw from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class ContentCompression { none, gzip, xz };

// The most memory the xz decoder may take. The largest preset (-9, -9e)
// needs 65 MiB; a header asking for more than this limit is refused instead
// of letting a small file claim gigabytes.
inline constexpr uint64_t kXzMemoryLimit = uint64_t{256} << 20;

// Why a read ended early.
enum class ContentFailure {
  none,
  open,             // the file could not be opened
  read,             // the system refused a read
  corrupt,          // damaged data, or (xz) bytes after the last stream
  cut,              // compressed data that ends inside a member or stream
  out_of_memory,    // the decoder could not get the memory it needs
  xz_memory_limit,  // the xz data needs more than kXzMemoryLimit
};

class ContentReader {
 public:
  ContentReader();
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // Opens `path` to be decoded as `compression` (gzip reads bytes without
  // the gzip magic unchanged, as zlib does). False when it cannot be opened.
  bool open(const std::string& path, ContentCompression compression);
  // The same for the entry `name` of the folder open as `dir_fd` (AT_FDCWD:
  // `name` is a path).
  bool open_at(int dir_fd, const std::string& name, ContentCompression compression);

  // Fills dst with up to `capacity` decoded bytes. Returns their count
  // (above 0 while content remains), 0 at the clean end of the content, or
  // -1 when reading failed (failure() tells why; later calls return -1).
  ptrdiff_t read(char* dst, size_t capacity);

  ContentFailure failure() const { return failure_; }
  // The system's error number of a failed open, or 0 when it gave none.
  int open_error() const { return open_error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  ContentFailure failure_ = ContentFailure::none;
  int open_error_ = 0;
};

// The compression that the first bytes of a file show: the gzip magic
// 1F 8B, or the xz magic FD '7' 'z' 'X' 'Z' 00. `none` when neither is
// there, the file is shorter, or it is not a regular file (a pipe is never
// peeked into) or cannot be opened or read.
ContentCompression sniff_compression(const std::string& path);
// The same for the entry `name` of the folder open as `dir_fd`.
ContentCompression sniff_compression_at(int dir_fd, const std::string& name);
