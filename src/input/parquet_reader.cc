/*
 * Extracts the text values of one BYTE_ARRAY column from a local Parquet file.
 * read_parquet_text_column_at checks the trailing length and magic, loads the footer into memory
 * and walks it twice. The first walk feeds the schema's leaves to ColumnChoice, which picks the
 * column by dotted path or leaf name, and parses the whole footer. The second walk hands each row
 * group's chunk of that column to a ChunkReader. ChunkReader seeks to the chunk's first page on
 * the shared stream, reads each page header and payload, keeps a dictionary page for the data
 * pages after it, and decodes v1 and v2 data pages into on_text. When a chunk's first offset holds
 * no page header, one other recorded offset is tried.
 */
#include "input/parquet_reader.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <istream>
#include <limits>
#include <string_view>
#include <vector>

#include "input/parquet_page_decode.h"
#include "input/parquet_page_header.h"

namespace {

// Parquet physical type code for BYTE_ARRAY; both the chosen schema leaf and each of its column
// chunks must carry it.
constexpr int32_t kByteArray = 6;

// Names indexed by page type code, used only in the unsupported-page-type message.
constexpr std::string_view kPageTypeNames[] = {"DATA_PAGE", "INDEX_PAGE", "DICTIONARY_PAGE",
                                               "DATA_PAGE_V2"};

// Splits on '.' and drops empty segments, so "a..b" and ".a.b." both give {"a", "b"} and "" gives
// none; a name without dots yields one segment, which ColumnChoice does not treat as a path.
std::vector<std::string> split_dotted(const std::string& field) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= field.size()) {
    size_t dot = field.find('.', start);
    if (dot == std::string::npos) dot = field.size();
    if (dot > start) segments.push_back(field.substr(start, dot - start));
    start = dot + 1;
  }
  return segments;
}

// Picks the text field's leaf as the leaves go by: a dotted path names a
// leaf by its segments; otherwise (or when no path matches) the whole name
// is compared with the leaves' last names, preferring a top-level leaf. The
// first leaf of each kind counts. Groups (the elements on a leaf's path
// above it) are matched by the same rules, so that a field naming a list,
// a map or any group with repeated leaves can be told from a missing one.
class ColumnChoice {
 public:
  // segments_ is split once here; field_ refers to the caller's string, which must outlive this
  // object.
  explicit ColumnChoice(const std::string& field) : field_(field), segments_(split_dotted(field)) {}

  // Called once per leaf in schema order; the running count becomes the leaf's position. Example:
  // field "tags" with leaf tags.list.element at repetition level 1: depth 1 records group {"tags"}
  // as top-level and by name, the check below marks it repeated, and no leaf candidate is set
  // because the last name is "element".
  void offer(const ParquetLeafColumn& leaf) {
    const size_t index = leaves_++;
    if (segments_.size() >= 2 && !by_path_.found && leaf.path == segments_) {
      by_path_ = {true, index, leaf};
    }
    // Every proper prefix of the leaf's path is a group; groups are recorded before the repeated
    // check so the very leaf that first reveals a group also counts toward it.
    for (size_t depth = 1; depth < leaf.path.size(); ++depth) offer_group(leaf.path, depth);
    // A found group is marked repeated when a leaf with a strictly longer path starting with the
    // group's path has a repetition level above zero.
    for (Group* g : {&group_by_path_, &group_top_level_, &group_by_name_}) {
      if (g->found && leaf.max_repetition_level > 0 && leaf.path.size() > g->path.size() &&
          std::equal(g->path.begin(), g->path.end(), leaf.path.begin())) {
        g->repeated = true;
      }
    }
    // From here on only leaves whose last name equals the whole field string count, dots included.
    if (leaf.path.empty() || leaf.path.back() != field_) return;
    if (leaf.path.size() == 1 && !top_level_.found) top_level_ = {true, index, leaf};
    if (!by_name_.found) by_name_ = {true, index, leaf};
  }

  size_t leaves() const { return leaves_; }
  // The chosen leaf and its position among the leaves; null when none matched.
  const ParquetLeafColumn* chosen(size_t& index) const {
    // Priority is path match, then top-level name, then first leaf by name. Example: field "text"
    // with leaves meta.text (index 0) then text (index 1) gives index 1.
    for (const Candidate* c : {&by_path_, &top_level_, &by_name_}) {
      if (c->found) {
        index = c->index;
        return &c->leaf;
      }
    }
    return nullptr;
  }

  // True when no leaf matched but the field names a group holding a
  // repeated leaf.
  bool names_repeated_group() const {
    // The first kind of group found decides, in the same priority as chosen(); the caller asks
    // only after chosen() returned null.
    for (const Group* g : {&group_by_path_, &group_top_level_, &group_by_name_}) {
      if (g->found) return g->repeated;
    }
    return false;
  }

 private:
  struct Candidate {
    bool found = false;
    size_t index = 0;
    ParquetLeafColumn leaf;
  };
  struct Group {
    bool found = false;
    std::vector<std::string> path;
    bool repeated = false;
  };

  // The group at `depth` on a leaf's path.
  void offer_group(const std::vector<std::string>& path, size_t depth) {
    // Builds a group record from the path's first depth names, not yet marked repeated.
    const auto at = [&] { return Group{true, {path.begin(), path.begin() + depth}, false}; };
    // A dotted field names a group when its segments equal the path's first depth names exactly.
    if (segments_.size() >= 2 && segments_.size() == depth && !group_by_path_.found &&
        std::equal(segments_.begin(), segments_.end(), path.begin())) {
      group_by_path_ = at();
    }
    // path[depth - 1] is the group's own name; depth starts at 1, so the index is in range.
    if (path[depth - 1] != field_) return;
    if (depth == 1 && !group_top_level_.found) group_top_level_ = at();
    if (!group_by_name_.found) group_by_name_ = at();
  }

  const std::string& field_;
  const std::vector<std::string> segments_;
  size_t leaves_ = 0;
  Candidate by_path_, top_level_, by_name_;
  Group group_by_path_, group_top_level_, group_by_name_;
};

// Reads the pages of one column chunk; the reference members point at the caller's state, so an
// instance lives only within one chunk callback. dictionary, payload and decoded are reused from
// page to page.
struct ChunkReader {
  std::istream& file;
  const std::string& path;
  const std::string& field;
  const ParquetLeafColumn& leaf;
  const ParquetColumnChunkMeta& chunk;
  const TextCallback& on_text;
  std::string& err;

  ParquetDictionary dictionary;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> decoded;

  std::string offsets() const { return describe_column_offsets(chunk); }

  // Page-level messages gain the page's place and the file.
  bool page_failure(uint64_t header_offset) {
    // Appends to the message already in err, so each caller sets err first.
    err += " (page at offset " + std::to_string(header_offset) + ") in " + path;
    return false;
  }

  bool decode_dictionary_page(const ParquetPageHeader& h) {
    if (!h.has_dictionary_page_header) {
      err = "missing parquet dictionary page header";
      return false;
    }
    const ParquetDictionaryPageHeader& d = h.dictionary_page_header;
    // The dictionary's values are indexed as plain byte arrays under either encoding code; any
    // other code is refused.
    if (d.encoding != kParquetPlain && d.encoding != kParquetPlainDictionary) {
      err = "unsupported parquet dictionary encoding: " + describe_parquet_encoding(d.encoding);
      return false;
    }
    if (d.num_values < 0) {
      err = "invalid parquet dictionary page value count";
      return false;
    }
    // The dictionary keeps its decoded page; its entries point into it.
    if (chunk.codec == kParquetUncompressed) {
      // Swapping hands the payload buffer to the dictionary, so the next page's payload resize
      // cannot move or overwrite the bytes its entries point at.
      dictionary.page.swap(payload);
    } else if (!decompress_page(chunk.codec, payload.data(), payload.size(),
                                static_cast<uint64_t>(h.uncompressed_page_size), dictionary.page,
                                err)) {
      return false;
    }
    // Indexes num_values entries over the decompressed page; a count of 0 gives an empty
    // dictionary.
    return index_plain_byte_arrays(dictionary, static_cast<uint64_t>(d.num_values), err);
  }

  // The page's bytes after decompression: the payload itself when the
  // chunk is not compressed.
  bool page_bytes(const uint8_t* data, uint64_t size, uint64_t expected, const uint8_t*& out,
                  uint64_t& out_size) {
    // Uncompressed bytes are read in place from the caller's buffer; otherwise decoded is
    // overwritten and out points into it until the next call.
    if (chunk.codec == kParquetUncompressed) {
      out = data;
      out_size = size;
      return true;
    }
    if (!decompress_page(chunk.codec, data, size, expected, decoded, err)) return false;
    out = decoded.data();
    out_size = decoded.size();
    return true;
  }

  // Rejects a negative count with the caller's message and any count above kParquetMaxPageValues.
  bool check_value_count(int32_t num_values, const char* negative_message) {
    if (num_values < 0) {
      err = negative_message;
      return false;
    }
    if (static_cast<uint64_t>(num_values) > kParquetMaxPageValues) {
      err = "parquet data page value count is too large";
      return false;
    }
    return true;
  }

  bool decode_data_page_v1(const ParquetPageHeader& h) {
    if (!h.has_data_page_header) {
      err = "missing parquet data page header";
      return false;
    }
    const ParquetDataPageHeader& d = h.data_page_header;
    if (!check_value_count(d.num_values, "invalid parquet data page value count")) return false;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // In a v1 page the level sections are compressed together with the values, so the whole page
    // is decompressed before levels are read.
    if (!page_bytes(payload.data(), payload.size(),
                    static_cast<uint64_t>(h.uncompressed_page_size), bytes, size)) {
      return false;
    }
    const uint64_t count = static_cast<uint64_t>(d.num_values);
    // Repeated columns are refused up front, so there is no repetition section.
    uint64_t pos = 0;
    ParquetLevels def_levels;
    // pos advances past the definition level section, leaving the values at bytes + pos.
    if (!decode_levels_v1(bytes, size, pos, leaf.max_definition_level,
                          d.definition_level_encoding, count, def_levels, err)) {
      return false;
    }
    return decode_page_values(d.encoding, bytes + pos, size - pos, count, def_levels,
                              leaf.max_definition_level, dictionary, on_text, err);
  }

  bool decode_data_page_v2(const ParquetPageHeader& h) {
    if (!h.has_data_page_header_v2) {
      err = "missing parquet data page v2 header";
      return false;
    }
    const ParquetDataPageHeaderV2& d = h.data_page_header_v2;
    if (!check_value_count(d.num_values, "invalid parquet data page v2 value count")) {
      return false;
    }
    // Widened to 64 bits so the sum of two int32 lengths cannot overflow before it is compared
    // with the payload size.
    const int64_t rep_length = d.repetition_levels_byte_length;
    const int64_t def_length = d.definition_levels_byte_length;
    if (rep_length < 0 || def_length < 0 ||
        rep_length + def_length > static_cast<int64_t>(payload.size())) {
      err = "invalid parquet data page v2 level lengths";
      return false;
    }
    const uint64_t count = static_cast<uint64_t>(d.num_values);
    ParquetLevels def_levels;
    // In a v2 page the level sections come first and uncompressed: repetition levels, skipped
    // here, then definition levels. Example: rep 0, def 10, payload 100 bytes: levels are bytes 0
    // to 9, and values start at 10 with 90 bytes.
    decode_levels_v2(payload.data() + rep_length, static_cast<uint64_t>(def_length),
                     leaf.max_definition_level, count, def_levels);
    const uint64_t values_at = static_cast<uint64_t>(rep_length + def_length);
    const uint8_t* values = payload.data() + values_at;
    uint64_t values_size = payload.size() - values_at;
    // Only the value section is compressed, so its expected size is the page's uncompressed size
    // less both level lengths.
    if (d.is_compressed) {
      const int64_t expected =
          static_cast<int64_t>(h.uncompressed_page_size) - rep_length - def_length;
      if (expected < 0) {
        err = "invalid parquet data page v2 uncompressed size";
        return false;
      }
      if (!page_bytes(values, values_size, static_cast<uint64_t>(expected), values,
                      values_size)) {
        return false;
      }
    }
    return decode_page_values(d.encoding, values, values_size, count, def_levels,
                              leaf.max_definition_level, dictionary, on_text, err);
  }

  // 1: the chunk was read; 0: the first page header did not parse, so the next
  // candidate may be tried; -1: failure (err set).
  int read_from(int64_t start, int64_t page_limit, bool last_candidate) {
    // Drops any dictionary kept from an earlier candidate and clears stream error flags from it
    // before seeking.
    dictionary = ParquetDictionary{};
    file.clear();
    file.seekg(start);
    if (!file) {
      if (!last_candidate) return 0;
      err = "failed to seek parquet column offset: " + path + " (start=" +
            std::to_string(start) + ")";
      return -1;
    }
    // The reader's position starts at start and serves as each page's absolute offset; page_limit
    // bounds what remaining() allows, for headers and payloads alike.
    ThriftStreamReader reader{&file, static_cast<uint64_t>(start),
                              static_cast<uint64_t>(page_limit)};
    int64_t values_read = 0;
    // Pages are read until the data pages' value counts reach the chunk's num_values; dictionary
    // pages add nothing. Example: num_values 1000 with data pages of 600 and 400 stops after the
    // second.
    while (values_read < chunk.num_values) {
      const uint64_t header_offset = reader.pos;
      ParquetPageHeader h;
      if (!read_parquet_page_header(reader, h)) {
        // values_read is still 0 after a dictionary page, so a bad header anywhere before the
        // first data page also lets the next candidate be tried.
        if (values_read == 0 && !last_candidate) return 0;
        err = "failed to parse parquet page header at offset " + std::to_string(header_offset) +
              " (start=" + std::to_string(start) + ", " + offsets() + ") in " + path;
        return -1;
      }
      if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0) {
        err = "invalid parquet page size";
        page_failure(header_offset);
        return -1;
      }
      const uint64_t size = static_cast<uint64_t>(h.compressed_page_size);
      // The payload must end by page_limit, which keeps a large declared size from reading past
      // the chunk's bound and caps the buffer's size.
      if (size > reader.remaining()) {
        err = "failed to read parquet page payload";
        page_failure(header_offset);
        return -1;
      }
      payload.resize(static_cast<size_t>(size));
      if (size > 0 && !file.read(reinterpret_cast<char*>(payload.data()),
                                 static_cast<std::streamsize>(size))) {
        err = "failed to read parquet page payload";
        page_failure(header_offset);
        return -1;
      }
      // The stream has moved past the payload, so the reader's position is advanced to match for
      // the next header's offset and limit.
      reader.pos += size;
      bool ok = true;
      switch (h.type) {
        case kParquetDictionaryPage:
          ok = decode_dictionary_page(h);
          break;
        case kParquetDataPage:
          ok = decode_data_page_v1(h);
          if (ok) values_read += h.data_page_header.num_values;
          break;
        case kParquetDataPageV2:
          ok = decode_data_page_v2(h);
          if (ok) values_read += h.data_page_header_v2.num_values;
          break;
        default:
          err = "unsupported parquet page type: " + describe_parquet_number(h.type, kPageTypeNames);
          ok = false;
          break;
      }
      if (!ok) {
        page_failure(header_offset);
        return -1;
      }
    }
    return 1;
  }

  bool read(int64_t file_size, int64_t pages_end) {
    // The first page sits at the lower of the dictionary and data page offsets that are set
    // (non-negative); file_offset is used only when neither is set, and -1 marks none.
    int64_t start = std::numeric_limits<int64_t>::max();
    if (chunk.dictionary_page_offset >= 0) start = std::min(start, chunk.dictionary_page_offset);
    if (chunk.data_page_offset >= 0) start = std::min(start, chunk.data_page_offset);
    if (start == std::numeric_limits<int64_t>::max()) {
      start = chunk.file_offset >= 0 ? chunk.file_offset : -1;
    }
    // Holds start, then the first of the other offsets; either push may add nothing, which the
    // empty check below reports.
    std::vector<int64_t> candidates;
    push_candidate_offset(candidates, file_size, start);
    std::vector<int64_t> others;
    const int64_t dict = chunk.dictionary_page_offset;
    const int64_t data = chunk.data_page_offset;
    // With both page offsets set, the lower is offered before the higher, and file_offset comes
    // last. Example: dict 4 and data 100 give start 4, with 100 as the other offset for a retry.
    if (dict >= 0 && data >= 0) {
      push_offset_except(start, others, std::min(dict, data));
      push_offset_except(start, others, std::max(dict, data));
    } else {
      push_offset_except(start, others, dict);
      push_offset_except(start, others, data);
    }
    push_offset_except(start, others, chunk.file_offset);
    if (!others.empty()) push_candidate_offset(candidates, file_size, others.front());
    if (candidates.empty()) {
      err = "invalid parquet column start offset for field: " + field + " in " + path + " (" +
            offsets() + ")";
      return false;
    }
    // The chunk's pages lie in [start, start + total_compressed_size), before
    // the footer, so reading never runs into the next chunk. A retry at the
    // data page (the dictionary offset was no page) keeps that size from there,
    // cut at the footer.
    const int64_t total = chunk.total_compressed_size;
    // Checked against the first candidate: the chunk size must be positive and fit between it and
    // the footer start.
    if (total <= 0 || candidates.front() >= pages_end || total > pages_end - candidates.front()) {
      err = "invalid parquet column chunk size for field: " + field + " in " + path + " (" +
            offsets() + ", size=" + std::to_string(total) + ")";
      return false;
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
      const int64_t candidate = candidates[i];
      const bool last = i + 1 == candidates.size();
      // A candidate at or past the footer start cannot hold a page; the loop moves to the next
      // one, or ends with the error below on the last.
      if (candidate >= pages_end) {
        if (last) break;
        continue;
      }
      // Candidate plus the chunk size, capped at pages_end both as addend and as result. Example:
      // total 500, candidate 100, pages_end 550: end is min(550, 600) = 550.
      const int64_t end = std::min(pages_end, candidate + std::min(total, pages_end));
      const int result = read_from(candidate, end, last);
      // 0 means try the next candidate; 1 or -1 ends the read with that outcome.
      if (result != 0) return result > 0;
    }
    err = "invalid parquet column start offset for field: " + field + " in " + path + " (" +
          offsets() + ")";
    return false;
  }
};

// Assigns "<what>: <path>" to err and returns false, so a failure can be returned in one
// statement.
bool fail_file(std::string& err, const char* what, const std::string& path) {
  err = std::string(what) + ": " + path;
  return false;
}

}  // namespace

std::string describe_column_offsets(const ParquetColumnChunkMeta& chunk) {
  return "data=" + std::to_string(chunk.data_page_offset) +
         ", dict=" + std::to_string(chunk.dictionary_page_offset) +
         ", file=" + std::to_string(chunk.file_offset);
}

bool read_parquet_text_column(const std::string& path, const std::string& text_field,
                              const TextCallback& on_text, std::string& err) {
  // With AT_FDCWD, openat resolves name against the working directory, so the path serves as both
  // name and message text.
  return read_parquet_text_column_at(AT_FDCWD, path, path, text_field, on_text, err);
}

bool read_parquet_text_column_at(int dir_fd, const std::string& name, const std::string& path,
                                 const std::string& text_field, const TextCallback& on_text,
                                 std::string& err) {
  if (!on_text) {
    err = "no record callback given for parquet file: " + path;
    return false;
  }
  // A missing file gets its own message; other open failures are reported below.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    err = "input does not exist: " + path;
    return false;
  }
  // The buffer owns the descriptor once it is open on it.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in | std::ios::binary);
  // When the buffer failed to open on a valid descriptor it does not own it, so the descriptor is
  // closed here.
  if (fd >= 0 && !buffer.is_open()) ::close(fd);
  if (fd < 0 || !buffer.is_open()) {
    err = "failed to open parquet file: " + path;
    return false;
  }
  std::istream file(&buffer);
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (!file || end < 0) return fail_file(err, "failed to read parquet footer", path);
  const int64_t file_size = static_cast<int64_t>(end);
  // 12 bytes is the smallest file holding a 4-byte leading magic, the 4-byte footer length and the
  // 4-byte trailing magic.
  if (file_size < 12) return fail_file(err, "invalid parquet file: too small", path);

  uint8_t tail[8];
  file.seekg(file_size - 8);
  if (!file.read(reinterpret_cast<char*>(tail), 8)) {
    return fail_file(err, "failed to read parquet footer", path);
  }
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) {
    return fail_file(err, "invalid parquet magic in footer", path);
  }
  // The last 8 bytes are a little-endian 32-bit footer length followed by the magic. Example:
  // bytes 10 01 00 00 give 272. Built from 32 bits, the length plus 8 cannot overflow the check
  // below.
  const uint64_t footer_length = static_cast<uint64_t>(tail[0]) |
                                 static_cast<uint64_t>(tail[1]) << 8 |
                                 static_cast<uint64_t>(tail[2]) << 16 |
                                 static_cast<uint64_t>(tail[3]) << 24;
  if (footer_length + 8 > static_cast<uint64_t>(file_size)) {
    return fail_file(err, "invalid parquet metadata length", path);
  }
  // The footer ends right before those 8 bytes; its start also bounds every chunk's pages in
  // ChunkReader.
  const int64_t footer_start = file_size - 8 - static_cast<int64_t>(footer_length);

  // The footer is walked, never collected: memory holds its bytes and one
  // record, however many schema elements or column chunks it declares.
  std::vector<uint8_t> footer(static_cast<size_t>(footer_length));
  file.seekg(footer_start);
  if (footer_length > 0 && !file.read(reinterpret_cast<char*>(footer.data()),
                                      static_cast<std::streamsize>(footer_length))) {
    return fail_file(err, "failed to read parquet metadata", path);
  }

  // First walk: the schema, and the whole footer checked.
  ParquetSchemaWalk schema;
  ColumnChoice choice(text_field);
  bool have_schema = false;
  bool schema_ok = true;
  ParquetMetadataVisitor check;
  // schema_ok latches the first failed add; later elements are no longer added, but the walk goes
  // on so the whole footer is still parsed.
  check.on_schema_element = [&](const ParquetSchemaElement& e) {
    have_schema = true;
    if (schema_ok) {
      schema_ok = schema.add(e, [&](const ParquetLeafColumn& leaf) { choice.offer(leaf); });
    }
    return true;
  };
  // Chunks are parsed in this walk but not kept.
  check.on_column_chunk = [](size_t, size_t, const ParquetColumnChunkMeta&) { return true; };
  ThriftMemReader footer_reader{footer.data(), footer_length, 0};
  if (!walk_parquet_file_metadata(footer_reader, check)) {
    return fail_file(err, "failed to parse parquet metadata", path);
  }

  // A footer without schema elements, like a schema without leaves below, has no column to read
  // and counts as success.
  if (!have_schema) return true;
  if (!schema_ok || !schema.complete()) {
    err = "failed to build parquet schema leaf columns: " + path;
    return false;
  }
  if (choice.leaves() == 0) return true;
  size_t column = 0;
  const ParquetLeafColumn* chosen = choice.chosen(column);
  // A name matching only a group is an error unless that group holds a repeated leaf, which is
  // reported next as a repeated field.
  if (chosen == nullptr && !choice.names_repeated_group()) {
    err = "parquet text field not found: " + text_field + " in " + path;
    return false;
  }
  // Both the repeated-group case (no chosen leaf) and a chosen leaf with repetition level above
  // zero get this message.
  if (chosen == nullptr || chosen->max_repetition_level > 0) {
    err = "repeated parquet field is not supported for text extraction: " + text_field + " in " +
          path;
    return false;
  }
  const ParquetLeafColumn& leaf = *chosen;
  if (leaf.physical_type != kByteArray) {
    err = "parquet field type is not BYTE_ARRAY for text extraction: " + text_field + " in " +
          path;
    return false;
  }

  // Second walk: each row group's chunk of the column is read as it is met.
  ParquetMetadataVisitor read;
  // The chunk's index is compared with the leaf position from ColumnChoice; chunks of other
  // columns and empty chunks are passed over.
  read.on_column_chunk = [&](size_t, size_t index, const ParquetColumnChunkMeta& chunk) {
    if (index != column || chunk.num_values <= 0) return true;
    if (chunk.type != kByteArray) {
      err = "parquet column type mismatch for field: " + text_field + " in " + path;
      return false;
    }
    // A non-empty file_path places the chunk's data in another file, which this reader does not
    // open.
    if (!chunk.file_path.empty()) {
      err = "parquet column chunk stored in another file is not supported for field: " +
            text_field + " in " + path;
      return false;
    }
    // A fresh reader per chunk starts with an empty dictionary; the footer start is the end for
    // all page reads.
    ChunkReader reader{file, path, text_field, leaf, chunk, on_text, err, {}, {}, {}};
    return reader.read(file_size, footer_start);
  };
  // Snapshot of err, so a walk that failed without a chunk callback setting a message can still be
  // given one.
  std::string untouched = err;
  // Rewinding the memory reader lets the same footer bytes be walked again.
  footer_reader.pos = 0;
  if (!walk_parquet_file_metadata(footer_reader, read)) {
    // The first walk parsed the same bytes, so only a chunk can have failed.
    if (err == untouched) fail_file(err, "failed to parse parquet metadata", path);
    return false;
  }
  return true;
}
