#include "input/json_record_scanner.h"

#include <cstdint>
#include <cstring>

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at `at`, or -1; the caller guarantees
// four bytes are there.
int32_t hex4(const char* at) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(static_cast<unsigned char>(at[i]));
    if (d < 0) return -1;
    v = (v << 4) | d;
  }
  return v;
}

void append_code_point(uint32_t u, std::string& out) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Where scan_string puts a literal's decoded bytes: appended to a string,
// or dropped when there is none.
struct AppendDecoded {
  std::string* out;

  void start() {
    if (out) out->clear();
  }
  void run(const char* from, size_t n) {
    if (out) out->append(from, n);
  }
  size_t escape(const char* at, size_t available) {
    return decode_json_escape(at, available, out);
  }
};

// Written over the text itself from `dst` on, the start of the text that is
// being scanned: a value is never longer than its literal (an escape of two,
// six or twelve bytes gives at most one, three or four), so the writing never
// overtakes the reading.
struct DecodeInPlace {
  char* dst;
  size_t written = 0;
  std::string escaped{};  // one escape's bytes: short enough to need no allocation

  void start() {}
  void run(const char* from, size_t n) {
    std::memmove(dst + written, from, n);
    written += n;
  }
  size_t escape(const char* at, size_t available) {
    escaped.clear();
    const size_t used = decode_json_escape(at, available, &escaped);
    std::memcpy(dst + written, escaped.data(), escaped.size());
    written += escaped.size();
    return used;
  }
};

// One string literal from the quote at `pos`, its bytes handed to `decoded`.
// Runs between escapes are found with memchr, remembering the closing-quote
// candidate so long texts with many escapes stay linear.
template <class Decoded>
bool scan_string(std::string_view text, size_t& pos, Decoded&& decoded) {
  if (pos >= text.size() || text[pos] != '"') return false;
  decoded.start();
  const char* base = text.data();
  const size_t end = text.size();
  size_t p = pos + 1;
  size_t quote = 0;  // a '"' at or after p, valid while quote >= p
  bool have_quote = false;
  while (true) {
    if (!have_quote || quote < p) {
      const void* q = p < end ? std::memchr(base + p, '"', end - p) : nullptr;
      if (!q) {
        pos = end;
        return false;
      }
      quote = static_cast<const char*>(q) - base;
      have_quote = true;
    }
    const void* b = std::memchr(base + p, '\\', quote - p);
    if (!b) {
      decoded.run(base + p, quote - p);
      pos = quote + 1;
      return true;
    }
    const size_t a = static_cast<const char*>(b) - base;
    decoded.run(base + p, a - p);
    // a < quote < end, so a byte follows the backslash.
    const size_t used = decoded.escape(base + a, end - a);
    if (used == 0) {
      pos = a;
      return false;
    }
    p = a + used;
  }
}

// Steps over a bracketed structure starting at `pos`.
bool skip_structure(std::string_view text, size_t& pos) {
  size_t depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      if (!scan_string(text, pos, AppendDecoded{nullptr})) return false;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        ++pos;
        return true;
      }
    }
    ++pos;
  }
  return false;
}

}  // namespace

size_t decode_json_escape(const char* at, size_t available, std::string* out) {
  if (available < 2 || at[0] != '\\') return 0;
  char plain;
  switch (at[1]) {
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      if (available < 6) return 0;
      const int32_t u = hex4(at + 2);
      if (u < 0) return 0;
      if (u >= 0xD800 && u <= 0xDBFF && available >= 12 && at[6] == '\\' && at[7] == 'u') {
        const int32_t low = hex4(at + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          if (out) append_code_point(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), *out);
          return 12;
        }
      }
      // A surrogate without its partner has no UTF-8 form: it becomes
      // U+FFFD, as a decoder with errors="replace" gives, so no value ever
      // carries invalid UTF-8 that the file did not hold.
      const bool lone_surrogate = u >= 0xD800 && u <= 0xDFFF;
      if (out) append_code_point(lone_surrogate ? 0xFFFD : static_cast<uint32_t>(u), *out);
      return 6;
    }
    default: plain = at[1]; break;  // '"', '\\', '/' and unknown escapes
  }
  if (out) out->push_back(plain);
  return 2;
}

bool is_json_whitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

void skip_json_whitespace(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_json_whitespace(static_cast<unsigned char>(text[pos]))) ++pos;
}

bool parse_json_string(std::string_view text, size_t& pos, std::string& out) {
  return scan_string(text, pos, AppendDecoded{&out});
}

bool skip_json_value(std::string_view text, size_t& pos) {
  skip_json_whitespace(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') return scan_string(text, pos, AppendDecoded{nullptr});
  if (c == '[' || c == '{') return skip_structure(text, pos);
  while (pos < text.size()) {
    const char s = text[pos];
    if (s == ',' || s == ']' || s == '}' || is_json_whitespace(static_cast<unsigned char>(s))) {
      break;
    }
    ++pos;
  }
  return true;
}

namespace {

// Finds the first key of `line` equal to `key`; true when its value is a
// string, with `pos` at that string's opening quote.
bool find_json_field(std::string_view line, std::string_view key, size_t& pos) {
  if (line.empty()) return false;
  std::string name;
  pos = 0;
  while (true) {
    skip_json_whitespace(line, pos);
    if (pos >= line.size()) return false;
    if (line[pos] != '"') {
      ++pos;
      continue;
    }
    if (!parse_json_string(line, pos, name)) return false;
    skip_json_whitespace(line, pos);
    if (pos >= line.size()) return false;
    if (line[pos] != ':') continue;
    ++pos;
    if (name == key) {
      skip_json_whitespace(line, pos);
      return pos < line.size() && line[pos] == '"';
    }
    if (!skip_json_value(line, pos)) return false;
  }
}

}  // namespace

bool extract_json_field(std::string_view line, std::string_view key, std::string& value) {
  size_t pos = 0;
  return find_json_field(line, key, pos) && parse_json_string(line, pos, value);
}

bool take_json_field(std::string& line, std::string_view key) {
  size_t pos = 0;
  if (!find_json_field(line, key, pos)) return false;
  DecodeInPlace decoded{line.data()};
  if (!scan_string(line, pos, decoded)) return false;
  line.resize(decoded.written);
  return true;
}
