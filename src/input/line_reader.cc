#include "input/line_reader.h"

#include <cstring>
#include <memory>

namespace {

// Large blocks keep the per-call overhead of the C libraries out of the
// profile; 1 MiB is well past the point where larger stops helping.
constexpr size_t kBlockSize = 1 << 20;

// A carry buffer that grew past this is freed once its line is done: one
// long line must not keep its memory for the rest of the file.
constexpr size_t kKeptCarryBytes = 4 * kBlockSize;

void deliver_line(const char* data, size_t size, const LineCallback& on_line) {
  if (size > 0 && data[size - 1] == '\r') --size;
  on_line(std::string_view(data, size));
}

// Hands over the line gathered in `carry`, then empties it.
void deliver_carried_line(std::string& carry, const OwnedLineCallback& on_long_line) {
  if (!carry.empty() && carry.back() == '\r') carry.pop_back();
  on_long_line(carry);
  if (carry.capacity() > kKeptCarryBytes) {
    std::string().swap(carry);
  } else {
    carry.clear();
  }
}

// Splits a block at line feeds. Lines wholly inside the block are handed
// over as views into it; the unfinished tail waits in `carry` for the next
// block.
void split_lines(std::string& carry, const char* data, size_t size, const LineCallback& on_line,
                 const OwnedLineCallback& on_long_line) {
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
      deliver_carried_line(carry, on_long_line);
    }
    p = nl + 1;
  }
}

bool read_lines_of(const std::string& path, ContentCompression compression,
                   const LineCallback& on_line) {
  ContentReader reader;
  return reader.open(path, compression) && read_content_lines(reader, on_line);
}

bool read_all_of(const std::string& path, ContentCompression compression, std::string& out) {
  out.clear();
  ContentReader reader;
  if (!reader.open(path, compression)) return false;
  std::unique_ptr<char[]> buf(new char[kBlockSize]);
  while (true) {
    const ptrdiff_t n = reader.read(buf.get(), kBlockSize);
    if (n <= 0) return n == 0;
    out.append(buf.get(), static_cast<size_t>(n));
  }
}

}  // namespace

bool read_content_lines(ContentReader& reader, const LineCallback& on_line) {
  return read_content_lines(reader, on_line, [&on_line](std::string& line) { on_line(line); });
}

bool read_content_lines(ContentReader& reader, const LineCallback& on_line,
                        const OwnedLineCallback& on_long_line) {
  std::unique_ptr<char[]> buf(new char[kBlockSize]);
  std::string carry;
  while (true) {
    const ptrdiff_t n = reader.read(buf.get(), kBlockSize);
    // After a failure the carried text is the damaged partial line: dropped.
    if (n < 0) return false;
    if (n == 0) break;
    split_lines(carry, buf.get(), static_cast<size_t>(n), on_line, on_long_line);
  }
  if (!carry.empty()) deliver_carried_line(carry, on_long_line);
  return true;
}

bool read_text_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_of(path, ContentCompression::none, on_line);
}

bool read_gz_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_of(path, ContentCompression::gzip, on_line);
}

bool read_xz_lines(const std::string& path, const LineCallback& on_line) {
  return read_lines_of(path, ContentCompression::xz, on_line);
}

bool read_plain_file(const std::string& path, std::string& out) {
  return read_all_of(path, ContentCompression::none, out);
}

bool decompress_gz_file(const std::string& path, std::string& out) {
  return read_all_of(path, ContentCompression::gzip, out);
}

bool decompress_xz_file(const std::string& path, std::string& out) {
  return read_all_of(path, ContentCompression::xz, out);
}
