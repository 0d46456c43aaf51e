#pragma once
// Block readers for uncompressed, gzip and xz files. Files are read in large
// blocks and split at line feeds; each line is handed over as a view without
// its line feed and without one carriage return before it. A view is valid
// only during the call: it points into the reader's block or, for a line
// that spans two blocks, into a carry buffer. Empty lines are handed over
// too; a final line feed does not make an extra empty line, and a last line
// without one is still delivered. NUL bytes are kept.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

using LineCallback = std::function<void(std::string_view)>;
using ChunkCallback = std::function<void(const char* data, size_t size)>;

// Every line of an uncompressed file. False when the file cannot be opened
// or a read fails (lines before the failure stay delivered).
bool read_text_lines(const std::string& path, const LineCallback& on_line);

// Every line of a gzip file through zlib, all concatenated members included.
// A file without the gzip magic is read unchanged, as zlib does. False when
// the file cannot be opened, the data is corrupt or ends inside a member, or
// a read fails; complete lines before the damage stay delivered and the
// partial line at the damage is dropped.
bool read_gz_lines(const std::string& path, const LineCallback& on_line);

// Every line of an xz file through liblzma, all concatenated streams (and
// stream padding) included. False when the file cannot be opened, is not xz,
// is corrupt or cut short, holds other bytes after its last stream, or a read
// fails; complete lines before the damage stay delivered.
bool read_xz_lines(const std::string& path, const LineCallback& on_line);

// Decodes every xz stream from `in` to its end and hands each decoded block
// to `on_chunk`. False on the conditions read_xz_lines lists.
bool xz_decode_stream(std::FILE* in, const ChunkCallback& on_chunk);

// The whole content of a file, replacing `out`: the bytes as they are
// (read_plain_file) or decompressed from gzip or xz. False when the file
// cannot be opened or read, or on the decoding failures of the matching line
// reader above.
bool read_plain_file(const std::string& path, std::string& out);
bool decompress_gz_file(const std::string& path, std::string& out);
bool decompress_xz_file(const std::string& path, std::string& out);

enum class ContentCompression { none, gzip, xz };

// The compression that the first bytes of a file show: the gzip magic
// 1F 8B, or the xz magic FD '7' 'z' 'X' 'Z' 00. `none` when neither is
// there, the file is shorter, or it is not a regular file (a pipe is never
// peeked into) or cannot be opened or read.
ContentCompression sniff_compression(const std::string& path);
