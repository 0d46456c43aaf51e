/*
 * Turns a ChunkManifest into its text form and back, and writes, reads and compares manifest
 * files. encode_chunk_manifest prints the fields in a fixed order, with escape keeping each text
 * value on its line. decode_chunk_manifest splits the bytes into lines and walks them with a
 * LineCursor that expects each key in turn, so a reordered, extra or missing line fails the whole
 * parse and leaves the target untouched. The writer sends the encoded text through an OutputFile
 * and commits it. The reader decodes the bytes and recognises a version-1 file.
 */
#include "train/chunk_manifest.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "tokenizer/file_write.h"

namespace {

// Compared with an already split first line, so it carries no line feed.
constexpr std::string_view kMagicLine = "vornix-chunk-manifest 2";
// Kept with its line feed because it is matched against a prefix of the raw bytes.
constexpr std::string_view kVersion1Line = "vornix-chunk-manifest 1\n";
constexpr char kHex[] = "0123456789ABCDEF";

// Each byte below 0x20, the byte 0x7F and '%' become three characters: a tab becomes "%09" and '%'
// itself "%25", so no line feed survives and unescape can invert the result. Spaces stay as they
// are, since a value runs to the end of its line.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Only upper-case digits are accepted, matching kHex, so "%0a" fails to unescape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Needs two characters after the '%': in "ab%4" (size 4) the '%' is at 2, and 2 + 2 >= 4
    // fails.
    if (i + 2 >= text.size()) return false;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Rejects empty text, a leading '+', trailing characters and values out of range; for an unsigned
// Int a '-' fails as well, so only mtime may be negative.
template <typename Int>
bool parse_number(std::string_view text, Int& value) {
  if (text.empty() || text.front() == '+') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Splits the manifest into its lines; every line, the last included, ends
// with a line feed.
bool split_lines(const std::string& bytes, std::vector<std::string_view>& lines) {
  // A non-empty file without a final line feed is refused, so a truncated last line cannot pass as
  // a whole one; empty bytes give no lines, which the caller rejects.
  if (!bytes.empty() && bytes.back() != '\n') return false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // Never npos here, because the last byte is a line feed.
    const size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return true;
}

// Reads lines in order, each "key value" with the expected key.
struct LineCursor {
  const std::vector<std::string_view>& lines;
  size_t next = 0;

  // Consumes the next line whether or not it matches. A line matches when it is longer than the
  // key and has a space right after it, so "top_k 5" yields "5", "top_k " yields an empty value
  // and "top_k" fails.
  bool value(std::string_view key, std::string_view& value) {
    if (next >= lines.size()) return false;
    const std::string_view line = lines[next++];
    if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ') {
      return false;
    }
    value = line.substr(key.size() + 1);
    return true;
  }
  bool text(std::string_view key, std::string& out) {
    std::string_view raw;
    return value(key, raw) && unescape(raw, out);
  }
  bool number(std::string_view key, uint64_t& out) {
    std::string_view raw;
    return value(key, raw) && parse_number(raw, out);
  }
};

// Splits at the first two spaces only; the id is everything after the second, so "120 -5 a b"
// gives size 120, mtime -5 and id "a b".
bool decode_input(std::string_view fields, ManifestInput& input) {
  const size_t first = fields.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = fields.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  return parse_number(fields.substr(0, first), input.size) &&
         parse_number(fields.substr(first + 1, second - first - 1), input.mtime) &&
         unescape(fields.substr(second + 1), input.id);
}

}  // namespace

// Lines in exactly the order decode_chunk_manifest reads them, with the inputs count ahead of that
// many input lines.
std::string encode_chunk_manifest(const ChunkManifest& manifest) {
  std::ostringstream out;
  out << kMagicLine << '\n'
      << "words " << escape(manifest.words) << '\n'
      << "text_field " << escape(manifest.text_field) << '\n'
      << "records_per_chunk " << manifest.records_per_chunk << '\n'
      << "max_chars_per_doc " << manifest.max_chars_per_doc << '\n'
      << "top_k " << manifest.top_k << '\n'
      << "chunk_docs " << manifest.chunk_docs << '\n'
      << "local_cap " << manifest.local_cap << '\n'
      << "inputs " << manifest.inputs.size() << '\n';
  for (const ManifestInput& input : manifest.inputs) {
    out << "input " << input.size << ' ' << input.mtime << ' ' << escape(input.id) << '\n';
  }
  return out.str();
}

bool decode_chunk_manifest(const std::string& bytes, ChunkManifest& manifest) {
  std::vector<std::string_view> lines;
  // The whole first line must equal the magic line, so a version-1 header fails here.
  if (!split_lines(bytes, lines) || lines.empty() || lines[0] != kMagicLine) return false;
  LineCursor cursor{lines, 1};
  // Fields go into a local, and `manifest` is assigned only once every line has parsed.
  ChunkManifest m;
  uint64_t input_count = 0;
  if (!cursor.text("words", m.words) || !cursor.text("text_field", m.text_field) ||
      !cursor.number("records_per_chunk", m.records_per_chunk) ||
      !cursor.number("max_chars_per_doc", m.max_chars_per_doc) ||
      !cursor.number("top_k", m.top_k) || !cursor.number("chunk_docs", m.chunk_docs) ||
      !cursor.number("local_cap", m.local_cap) || !cursor.number("inputs", input_count)) {
    return false;
  }
  // Each input has a line of its own, so the count cannot exceed the lines.
  if (input_count != lines.size() - cursor.next) return false;
  m.inputs.resize(input_count);
  for (ManifestInput& input : m.inputs) {
    std::string_view fields;
    if (!cursor.value("input", fields) || !decode_input(fields, input)) return false;
  }
  manifest = std::move(m);
  return true;
}

bool write_chunk_manifest(const std::string& path, const ChunkManifest& manifest,
                          std::string& err) {
  return write_chunk_manifest_in(AT_FDCWD, path, manifest, err);
}

bool write_chunk_manifest_in(int dir_fd, const std::string& path, const ChunkManifest& manifest,
                             std::string& err) {
  OutputFile out;
  // With AT_FDCWD the whole path opens as a job-owned output; with a folder fd only its last name
  // is opened, relative to that folder, and the full path appears only in the message.
  const bool opened =
      dir_fd == AT_FDCWD ? out.open(path, OutputName::job_owned)
                         : out.open_in(dir_fd, std::filesystem::path(path).filename().string());
  if (opened) {
    out.write(encode_chunk_manifest(manifest));
    if (out.commit()) return true;
  }
  // A failed open or a failed commit both end here, with errno's reason appended.
  err = "failed to write chunk manifest: " + path + system_reason(errno);
  return false;
}

bool read_chunk_manifest(const std::string& path, ChunkManifest& manifest, std::string& err) {
  // A file that does not open goes straight to the generic message.
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.bad() && decode_chunk_manifest(bytes, manifest)) return true;
    // Consulted only after a failed decode: a file starting with the version-1 line gets its own
    // phrase, so the caller can say why its chunks are not taken over.
    if (!in.bad() && bytes.compare(0, kVersion1Line.size(), kVersion1Line) == 0) {
      err = "its chunks were counted by an older version, whose batches followed the thread count";
      return false;
    }
  }
  err = "failed to read chunk manifest: " + path;
  return false;
}

std::string first_manifest_difference(const ChunkManifest& recorded, const ChunkManifest& current) {
  // Formats through a stream so strings and numbers alike print: "records_per_chunk was 5000, now
  // 100".
  auto changed = [](std::string_view what, const auto& then, const auto& now) {
    std::ostringstream out;
    out << what << " was " << then << ", now " << now;
    return out.str();
  };
  if (recorded.words != current.words) {
    return changed("word splitting", recorded.words, current.words);
  }
  if (recorded.text_field != current.text_field) {
    // Quoted so an empty text field stays visible.
    return changed("text_field", "\"" + recorded.text_field + "\"", "\"" + current.text_field + "\"");
  }
  const struct {
    std::string_view name;
    uint64_t then;
    uint64_t now;
  } numbers[] = {
      {"records_per_chunk", recorded.records_per_chunk, current.records_per_chunk},
      {"max_chars_per_doc", recorded.max_chars_per_doc, current.max_chars_per_doc},
      {"top_k", recorded.top_k, current.top_k},
      {"chunk_docs", recorded.chunk_docs, current.chunk_docs},
      {"local count cap (top_k, or max_memory_mb per thread)", recorded.local_cap,
       current.local_cap},
  };
  for (const auto& number : numbers) {
    if (number.then != number.now) return changed(number.name, number.then, number.now);
  }
  // Inputs are compared pairwise over the shorter list before counts, so an extra input at the end
  // shows as a count change, while dropping the first input shows as input 1's id changing.
  const size_t common = std::min(recorded.inputs.size(), current.inputs.size());
  for (size_t i = 0; i < common; ++i) {
    const ManifestInput& then = recorded.inputs[i];
    const ManifestInput& now = current.inputs[i];
    const std::string which = "input " + std::to_string(i + 1);
    if (then.id != now.id) return changed(which, then.id, now.id);
    if (then.size != now.size) return changed("size of " + which + " (" + now.id + ")", then.size, now.size);
    // The two times are not printed, only that they differ.
    if (then.mtime != now.mtime) return "last-write time of " + which + " (" + now.id + ") changed";
  }
  if (recorded.inputs.size() != current.inputs.size()) {
    return changed("number of inputs", recorded.inputs.size(), current.inputs.size());
  }
  // An empty phrase means the manifests match in every field.
  return "";
}
