#pragma once
// Block readers for uncompressed, gzip and xz files. Files are read in large
// blocks and split at line feeds; each line is handed over as a view without
// its line feed and without one carriage return before it. A view is valid
// only during the call: it points into the reader's block or, for a line
// that spans two blocks, into a carry buffer. Empty lines are handed over
// too; a final line feed does not make an extra empty line, and a last line
// without one is still delivered. NUL bytes are kept.

#include <functional>
#include <string>
#include <string_view>

#include "input/content_reader.h"

using LineCallback = std::function<void(std::string_view)>;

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
// stream padding) included; a file of no bytes has none. False when the
// file cannot be opened, is not xz, is corrupt or cut short, holds other
// bytes after its last stream, needs more decoder memory than
// kXzMemoryLimit, or a read fails; complete lines before the damage stay
// delivered.
bool read_xz_lines(const std::string& path, const LineCallback& on_line);

// Every line of an opened reader's content, as above. False when a read
// fails (the reader's failure() tells why).
bool read_content_lines(ContentReader& reader, const LineCallback& on_line);

// The whole content of a file, replacing `out`: the bytes as they are
// (read_plain_file) or decompressed from gzip or xz. False when the file
// cannot be opened or read, or on the decoding failures of the matching line
// reader above.
bool read_plain_file(const std::string& path, std::string& out);
bool decompress_gz_file(const std::string& path, std::string& out);
bool decompress_xz_file(const std::string& path, std::string& out);
