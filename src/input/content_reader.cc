#include "input/content_reader.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kXzInputSize = 1 << 17;
constexpr unsigned kGzInputBuffer = 1 << 17;

// zlib reports a failure inside gzread only through gzerror.
ContentFailure gzip_failure(int errnum) {
  switch (errnum) {
    case Z_ERRNO:
      return ContentFailure::read;
    case Z_MEM_ERROR:
      return ContentFailure::out_of_memory;
    case Z_BUF_ERROR:  // "unexpected end of file"
      return ContentFailure::cut;
    default:
      return ContentFailure::corrupt;
  }
}

// With LZMA_FINISH given, a stream cut short ends in LZMA_BUF_ERROR once no
// progress can be made.
ContentFailure xz_failure(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return ContentFailure::out_of_memory;
    case LZMA_MEMLIMIT_ERROR:
      return ContentFailure::xz_memory_limit;
    case LZMA_BUF_ERROR:
      return ContentFailure::cut;
    default:
      return ContentFailure::corrupt;
  }
}

}  // namespace

struct ContentReader::State {
  ContentCompression compression = ContentCompression::none;
  std::FILE* file = nullptr;  // plain and xz input
  gzFile gz = nullptr;
  lzma_stream xz = LZMA_STREAM_INIT;
  bool xz_started = false;
  lzma_action xz_action = LZMA_RUN;
  bool xz_had_input = false;
  std::unique_ptr<uint8_t[]> xz_input;
  // Set when the last call produced bytes and also reached the end or a
  // failure: the bytes are handed over first, the outcome on the next call.
  bool ended = false;
  ContentFailure pending = ContentFailure::none;

  ~State() {
    if (file) std::fclose(file);
    if (gz) gzclose(gz);
    if (xz_started) lzma_end(&xz);
  }
};

ContentReader::ContentReader() = default;
ContentReader::~ContentReader() = default;

bool ContentReader::open(const std::string& path, ContentCompression compression) {
  return open_at(AT_FDCWD, path, compression);
}

bool ContentReader::open_at(int dir_fd, const std::string& name, ContentCompression compression) {
  state_ = std::make_unique<State>();
  failure_ = ContentFailure::none;
  open_error_ = 0;
  State& s = *state_;
  s.compression = compression;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure_ = ContentFailure::open;
    open_error_ = errno;
    return false;
  }
  if (compression == ContentCompression::gzip) {
    errno = 0;
    s.gz = gzdopen(fd, "rb");
    if (!s.gz) {
      // The descriptor is open, so only zlib's own state can have failed.
      ::close(fd);
      failure_ = ContentFailure::out_of_memory;
      return false;
    }
    gzbuffer(s.gz, kGzInputBuffer);
    return true;
  }
  s.file = ::fdopen(fd, "rb");
  if (!s.file) {
    open_error_ = errno;
    ::close(fd);
    failure_ = ContentFailure::open;
    return false;
  }
  // Reads are block sized already; a stdio buffer would only add a copy.
  std::setvbuf(s.file, nullptr, _IONBF, 0);
  if (compression == ContentCompression::xz) {
    // Concatenated: a file of several streams is read to its end, and bytes
    // after the last stream are an error rather than silently ignored.
    const lzma_ret ret = lzma_stream_decoder(&s.xz, kXzMemoryLimit, LZMA_CONCATENATED);
    if (ret != LZMA_OK) {
      failure_ = xz_failure(ret);
      return false;
    }
    s.xz_started = true;
    s.xz_input.reset(new uint8_t[kXzInputSize]);
  }
  return true;
}

ptrdiff_t ContentReader::read(char* dst, size_t capacity) {
  if (failure_ != ContentFailure::none || !state_) return -1;
  State& s = *state_;
  if (s.pending != ContentFailure::none) {
    failure_ = s.pending;
    return -1;
  }
  if (s.ended || capacity == 0) return 0;
  const auto fail = [&](ContentFailure why) {
    failure_ = why;
    return ptrdiff_t{-1};
  };

  switch (s.compression) {
    case ContentCompression::none: {
      const size_t n = std::fread(dst, 1, capacity, s.file);
      if (n > 0) return static_cast<ptrdiff_t>(n);
      return std::ferror(s.file) ? fail(ContentFailure::read) : 0;
    }
    case ContentCompression::gzip: {
      const unsigned want = static_cast<unsigned>(std::min<size_t>(capacity, INT_MAX));
      const int n = gzread(s.gz, dst, want);
      if (n > 0) return n;
      // A stream that ends inside a member makes gzread return 0 as at a
      // clean end; only gzerror tells them apart.
      int errnum = Z_OK;
      gzerror(s.gz, &errnum);
      if (n == 0 && errnum == Z_OK) return 0;
      return fail(gzip_failure(errnum));
    }
    case ContentCompression::xz:
      break;
  }

  lzma_stream& strm = s.xz;
  strm.next_out = reinterpret_cast<uint8_t*>(dst);
  strm.avail_out = capacity;
  while (true) {
    if (strm.avail_in == 0 && s.xz_action == LZMA_RUN) {
      const size_t n = std::fread(s.xz_input.get(), 1, kXzInputSize, s.file);
      if (n < kXzInputSize) {
        if (std::ferror(s.file)) return fail(ContentFailure::read);
        // No byte at all is an empty file, as with the other forms, not a
        // stream cut short.
        if (n == 0 && !s.xz_had_input) {
          s.ended = true;
          return 0;
        }
        s.xz_action = LZMA_FINISH;
      }
      s.xz_had_input = true;
      strm.next_in = s.xz_input.get();
      strm.avail_in = n;
    }
    const lzma_ret ret = lzma_code(&strm, s.xz_action);
    const size_t produced = capacity - strm.avail_out;
    if (ret == LZMA_STREAM_END) {
      s.ended = true;
      return static_cast<ptrdiff_t>(produced);
    }
    if (ret != LZMA_OK) {
      const ContentFailure why = xz_failure(ret);
      if (produced == 0) return fail(why);
      s.pending = why;
      return static_cast<ptrdiff_t>(produced);
    }
    if (produced > 0) return static_cast<ptrdiff_t>(produced);
  }
}

ContentCompression sniff_compression(const std::string& path) {
  return sniff_compression_at(AT_FDCWD, path);
}

ContentCompression sniff_compression_at(int dir_fd, const std::string& name) {
  // Peeking into a pipe or device would eat bytes the reader needs.
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
    return ContentCompression::none;
  }
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ContentCompression::none;
  unsigned char head[6] = {};
  size_t n = 0;
  while (n < sizeof head) {
    const ssize_t got = ::read(fd, head + n, sizeof head - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ContentCompression::gzip;
  static constexpr unsigned char kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (n == 6 && std::memcmp(head, kXzMagic, 6) == 0) return ContentCompression::xz;
  return ContentCompression::none;
}
