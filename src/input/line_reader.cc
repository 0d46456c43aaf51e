#include "input/line_reader.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Large blocks keep the per-call overhead of the C libraries out of the
// profile; 1 MiB is well past the point where larger stops helping. xz
// output goes in smaller blocks that stay in cache while lines are split.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kXzInputSize = 1 << 17;
constexpr size_t kXzOutputSize = 1 << 16;
constexpr unsigned kGzInputBuffer = 1 << 17;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr open_binary(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  // Reads are block sized already; a stdio buffer would only add a copy.
  if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using GzPtr = std::unique_ptr<gzFile_s, GzCloser>;

void deliver_line(const char* data, size_t size, const LineCallback& on_line) {
  if (size > 0 && data[size - 1] == '\r') --size;
  on_line(std::string_view(data, size));
}

// Splits a block at line feeds. Lines wholly inside the block are handed
// over as views into it; the unfinished tail waits in `carry` for the next
// block.
void split_lines(std::string& carry, const char* data, size_t size, const LineCallback& on_line) {
  const char* p = data;
  const char* end = data + size;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (!nl) {
      carry.append(p, end - p);
      return;
    }
    if (carry.empty()) {
      deliver_line(p, nl - p, on_line);
    } else {
      carry.append(p, nl - p);
      deliver_line(carry.data(), carry.size(), on_line);
      carry.clear();
    }
    p = nl + 1;
  }
}

void finish_lines(std::string& carry, const LineCallback& on_line) {
  if (!carry.empty()) deliver_line(carry.data(), carry.size(), on_line);
  carry.clear();
}

// Ends the decoder however the decoding loop is left (a callback may throw).
struct XzDecoder {
  lzma_stream strm = LZMA_STREAM_INIT;
  XzDecoder() = default;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;
  ~XzDecoder() { lzma_end(&strm); }
};

bool read_plain_blocks(const std::string& path, const ChunkCallback& on_chunk) {
  FilePtr f = open_binary(path);
  if (!f) return false;
  std::unique_ptr<char[]> buf(new char[kBlockSize]);
  while (true) {
    const size_t n = std::fread(buf.get(), 1, kBlockSize, f.get());
    if (n > 0) on_chunk(buf.get(), n);
    if (n < kBlockSize) return !std::ferror(f.get());
  }
}

// zlib reports a stream that ends inside a member (Z_BUF_ERROR) only
// through gzerror, with gzread returning 0 as at a clean end; both that and
// a negative result are failures here.
bool read_gz_blocks(const std::string& path, const ChunkCallback& on_chunk) {
  GzPtr f(gzopen(path.c_str(), "rb"));
  if (!f) return false;
  gzbuffer(f.get(), kGzInputBuffer);
  std::unique_ptr<char[]> buf(new char[kBlockSize]);
  while (true) {
    const int n = gzread(f.get(), buf.get(), static_cast<unsigned>(kBlockSize));
    if (n < 0) return false;
    if (n == 0) {
      int errnum = Z_OK;
      gzerror(f.get(), &errnum);
      return errnum == Z_OK;
    }
    on_chunk(buf.get(), static_cast<size_t>(n));
  }
}

bool read_xz_blocks(const std::string& path, const ChunkCallback& on_chunk) {
  FilePtr f = open_binary(path);
  if (!f) return false;
  return xz_decode_stream(f.get(), on_chunk);
}

bool read_lines_with(bool (*read_blocks)(const std::string&, const ChunkCallback&),
                     const std::string& path, const LineCallback& on_line) {
  std::string carry;
  const bool ok = read_blocks(
      path, [&](const char* data, size_t size) { split_lines(carry, data, size, on_line); });
  // After a failure the carried text is the damaged partial line: dropped.
  if (ok) finish_lines(carry, on_line);
  return ok;
}

bool read_all_with(bool (*read_blocks)(const std::string&, const ChunkCallback&),
                   const std::string& path, std::string& out) {
  out.clear();
  return read_blocks(path, [&](const char* data, size_t size) { out.append(data, size); });
}

}  // namespace

bool xz_decode_stream(std::FILE* in, const ChunkCallback& on_chunk) {
  XzDecoder decoder;
  lzma_stream& strm = decoder.strm;
  // Concatenated: a file of several streams is read to its end, and bytes
  // after the last stream are an error rather than silently ignored.
  if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
  std::unique_ptr<uint8_t[]> in_buf(new uint8_t[kXzInputSize]);
  std::unique_ptr<uint8_t[]> out_buf(new uint8_t[kXzOutputSize]);
  lzma_action action = LZMA_RUN;
  while (true) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      const size_t n = std::fread(in_buf.get(), 1, kXzInputSize, in);
      if (n < kXzInputSize) {
        if (std::ferror(in)) return false;
        action = LZMA_FINISH;
      }
      strm.next_in = in_buf.get();
      strm.avail_in = n;
    }
    strm.next_out = out_buf.get();
    strm.avail_out = kXzOutputSize;
    // A stream cut short ends in LZMA_BUF_ERROR once FINISH makes no progress.
    const lzma_ret ret = lzma_code(&strm, action);
    const size_t produced = kXzOutputSize - strm.avail_out;
    if (produced > 0) on_chunk(reinterpret_cast<const char*>(out_buf.get()), produced);
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) return false;
  }
}

bool read_text_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_with(read_plain_blocks, path, on_line);
}

bool read_gz_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_with(read_gz_blocks, path, on_line);
}

bool read_xz_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_with(read_xz_blocks, path, on_line);
}

bool read_plain_file(const std::string& path, std::string& out) {
  return read_all_with(read_plain_blocks, path, out);
}

bool decompress_gz_file(const std::string& path, std::string& out) {
  return read_all_with(read_gz_blocks, path, out);
}

bool decompress_xz_file(const std::string& path, std::string& out) {
  return read_all_with(read_xz_blocks, path, out);
}

ContentCompression sniff_compression(const std::string& path) {
  // Peeking into a pipe or device would eat bytes the reader needs.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return ContentCompression::none;
  FilePtr f = open_binary(path);
  if (!f) return ContentCompression::none;
  unsigned char head[6] = {};
  const size_t n = std::fread(head, 1, sizeof head, f.get());
  if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ContentCompression::gzip;
  static constexpr unsigned char kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (n == 6 && std::memcmp(head, kXzMagic, 6) == 0) return ContentCompression::xz;
  return ContentCompression::none;
}
