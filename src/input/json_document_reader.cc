#include "input/json_document_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr size_t kBufferSize = 1 << 20;
// The longest escape, a surrogate pair, takes twelve bytes.
constexpr size_t kEscapeLookahead = 12;

// What the content has shown itself to be so far.
enum class Shape {
  unsure,    // no value has spanned a line break and nothing was malformed
  document,  // a value has spanned a line break
  lines,     // the first value ended at its line's end, or something was
             // malformed while every value stayed on its line
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Where decoded string bytes go: a record's value is kept whole, a member
// name only as far as it can still equal the wanted name.
struct Sink {
  std::string* out;
  size_t cap;

  void append(const char* data, size_t size) {
    if (out->size() < cap) out->append(data, std::min(size, cap - out->size()));
  }
};

class DocumentScanner {
 public:
  DocumentScanner(const ByteSource& source, std::string_view key, const TextCallback& on_text,
                  SkippedRecords* skipped)
      : source_(source),
        key_(key),
        on_text_(on_text),
        skipped_(skipped),
        buf_(new char[kBufferSize]) {
    p_ = end_ = buf_.get();
    counted_ = p_;
  }

  JsonDocumentResult run() {
    // A byte order mark that some editors write before the first value.
    if (ensure(3) >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    uint64_t values = 0;
    bool first_is_scalar = false;
    bool skipped_line = false;
    while (true) {
      int c;
      while ((c = peek()) >= 0 && is_json_whitespace(static_cast<unsigned char>(c))) ++p_;
      if (c < 0) break;
      if (parse_top_value()) {
        if (++values == 1) {
          first_is_scalar = c != '{' && c != '[';
          if (ends_its_line()) shape_ = Shape::lines;
        }
        continue;
      }
      if (failed_) break;
      if (shape_ == Shape::document) return JsonDocumentResult::malformed;
      shape_ = Shape::lines;
      skipped_line = true;
      add_skip(line_at_p());
      skip_rest_of_line();
    }
    if (failed_) return JsonDocumentResult::read_failed;
    // Content that is one string, number or literal is a document that can
    // hold no record: most likely not the file meant.
    if (values == 1 && first_is_scalar && !skipped_line) return JsonDocumentResult::malformed;
    return JsonDocumentResult::ok;
  }

 private:
  // Keeps the unread bytes and appends what the source gives. False at the
  // end of the content or when the source fails.
  bool refill() {
    if (eof_) return false;
    line_at_p();  // the line feeds of the bytes let go are counted first
    const size_t kept = static_cast<size_t>(end_ - p_);
    std::memmove(buf_.get(), p_, kept);
    p_ = buf_.get();
    counted_ = p_;
    end_ = p_ + kept;
    const ptrdiff_t n = source_(end_, kBufferSize - kept);
    if (n <= 0) {
      eof_ = true;
      failed_ = n < 0;
      return false;
    }
    end_ += n;
    return true;
  }

  // The next byte, or -1 at the end.
  int peek() {
    if (p_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*p_);
  }

  // The bytes available from p_: at least n unless the content ends first.
  size_t ensure(size_t n) {
    while (static_cast<size_t>(end_ - p_) < n && refill()) {
    }
    return static_cast<size_t>(end_ - p_);
  }

  // The line (from 1) that p_ stands on. Line feeds are counted only until
  // the first skip is known, so a read that skips nothing counts each byte
  // once and one that does stops counting there.
  uint64_t line_at_p() {
    if (skipped_ == nullptr || skipped_->count != 0) return 0;
    lines_before_ += static_cast<uint64_t>(std::count(counted_, static_cast<const char*>(p_), '\n'));
    counted_ = p_;
    return lines_before_ + 1;
  }

  void add_skip(uint64_t line) {
    if (skipped_ == nullptr) return;
    if (skipped_->count++ == 0) skipped_->first_line = line;
  }

  // A line feed outside strings inside a top-level value: the content is a
  // document, unless it is read as JSON lines, where the line feed ends the
  // line and the value is malformed.
  bool line_break_in_value() {
    if (shape_ == Shape::lines) return false;
    shape_ = Shape::document;
    return true;
  }

  bool skip_whitespace_in_value() {
    int c;
    while ((c = peek()) >= 0 && is_json_whitespace(static_cast<unsigned char>(c))) {
      if (c == '\n' && !line_break_in_value()) return false;
      ++p_;
    }
    return true;
  }

  // After the first value: when it stayed on its line and only white space
  // follows it there, the content is JSON lines, so a later value that runs
  // past its line's end is a broken line rather than a document's value.
  bool ends_its_line() {
    if (shape_ != Shape::unsure) return false;
    int c;
    while ((c = peek()) >= 0 && c != '\n' && is_json_whitespace(static_cast<unsigned char>(c))) {
      ++p_;
    }
    return c == '\n';
  }

  void skip_rest_of_line() {
    while (p_ != end_ || refill()) {
      char* lf = static_cast<char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
      if (lf) {
        p_ = lf + 1;
        return;
      }
      p_ = end_;
    }
  }

  // The string literal at p_ (a quote), decoded into `sink` when given.
  // Outside a document a raw line feed in it means its line ended early.
  bool scan_string(Sink* sink) {
    ++p_;
    const char* quote = nullptr;  // a '"' at or after p_ in the buffer, kept while valid
    while (true) {
      if (p_ == end_) {
        if (!refill()) return false;
        quote = nullptr;
      }
      if (!quote || quote < p_) {
        quote = static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
        if (!quote) quote = end_;
      }
      const char* stop = static_cast<const char*>(
          std::memchr(p_, '\\', static_cast<size_t>(quote - p_)));
      if (!stop) stop = quote;
      if (shape_ != Shape::document) {
        const void* lf = std::memchr(p_, '\n', static_cast<size_t>(stop - p_));
        if (lf) stop = static_cast<const char*>(lf);
      }
      if (sink) sink->append(p_, static_cast<size_t>(stop - p_));
      p_ += stop - p_;
      if (p_ == end_) continue;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ == '\n') return false;
      size_t available = static_cast<size_t>(end_ - p_);
      if (available < kEscapeLookahead) {
        available = ensure(kEscapeLookahead);
        quote = nullptr;  // the buffer may have moved
      }
      const size_t used = decode_json_escape(p_, available, sink ? sink->out : nullptr);
      if (used == 0) return false;
      if (sink && sink->out->size() > sink->cap) sink->out->resize(sink->cap);
      p_ += used;
    }
  }

  // A bracketed structure at p_, brackets counted and not matched by kind.
  bool skip_structure() {
    uint64_t depth = 0;
    while (true) {
      const int c = peek();
      if (c < 0) return false;
      if (c == '"') {
        if (!scan_string(nullptr)) return false;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) {
          ++p_;
          return true;
        }
      } else if (c == '\n' && !line_break_in_value()) {
        return false;
      }
      ++p_;
    }
  }

  // A member's or element's value that gives no record: a string, a
  // structure, or a scalar run up to ',', ']', '}' or white space
  // (unvalidated, maybe empty).
  bool skip_value() {
    int c = peek();
    if (c < 0) return false;
    if (c == '"') return scan_string(nullptr);
    if (c == '[' || c == '{') return skip_structure();
    while ((c = peek()) >= 0 && c != ',' && c != ']' && c != '}' &&
           !is_json_whitespace(static_cast<unsigned char>(c))) {
      ++p_;
    }
    return true;
  }

  // An object whose members named key_ are records. A trailing comma is
  // accepted.
  bool parse_object() {
    const uint64_t line = line_at_p();
    ++p_;
    Sink name_sink{&name_, key_.size() + 1};
    Sink value_sink{&value_, std::numeric_limits<size_t>::max()};
    bool has_field = false;
    // The object is whole: one without the field is counted.
    const auto close = [&] {
      ++p_;
      if (!has_field) add_skip(line);
      return true;
    };
    while (true) {
      if (!skip_whitespace_in_value()) return false;
      int c = peek();
      if (c == '}') return close();
      if (c != '"') return false;
      name_.clear();
      if (!scan_string(&name_sink) || !skip_whitespace_in_value() || peek() != ':') return false;
      ++p_;
      if (!skip_whitespace_in_value()) return false;
      if (name_ == key_ && peek() == '"') {
        value_.clear();
        if (!scan_string(&value_sink)) return false;
        has_field = true;
        if (!value_.empty()) on_text_(value_);
      } else if (!skip_value()) {
        return false;
      }
      if (!skip_whitespace_in_value()) return false;
      c = peek();
      if (c == '}') return close();
      if (c != ',') return false;
      ++p_;
    }
  }

  // A top-level array: its object elements are read as objects, the other
  // elements stepped over. [] and a trailing comma are accepted.
  bool parse_array() {
    while (true) {
      ++p_;  // the '[' or ','
      if (!skip_whitespace_in_value()) return false;
      int c = peek();
      if (c == ']') {
        ++p_;
        return true;
      }
      if (c == '{') {
        if (!parse_object()) return false;
      } else if (!skip_value()) {
        return false;
      }
      if (!skip_whitespace_in_value()) return false;
      c = peek();
      if (c == ']') {
        ++p_;
        return true;
      }
      if (c != ',') return false;
    }
  }

  bool at_delimiter() {
    const int c = peek();
    return c < 0 || is_json_whitespace(static_cast<unsigned char>(c)) || c == ',' ||
           c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || c == ':';
  }

  bool skip_digits() {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++p_;
    return true;
  }

  // A top-level literal or number, which gives no record but must be JSON.
  bool scan_literal() {
    int c = peek();
    if (c == 't' || c == 'f' || c == 'n') {
      for (const char* w = c == 't' ? "true" : c == 'f' ? "false" : "null"; *w; ++w) {
        if (peek() != *w) return false;
        ++p_;
      }
      return at_delimiter();
    }
    if (c == '-') {
      ++p_;
      c = peek();
    }
    if (c == '0') {
      ++p_;
    } else if (!skip_digits()) {
      return false;
    }
    if (peek() == '.') {
      ++p_;
      if (!skip_digits()) return false;
    }
    c = peek();
    if (c == 'e' || c == 'E') {
      ++p_;
      c = peek();
      if (c == '+' || c == '-') ++p_;
      if (!skip_digits()) return false;
    }
    return at_delimiter();
  }

  bool parse_top_value() {
    switch (peek()) {
      case '{':
        return parse_object();
      case '[':
        return parse_array();
      case '"':
        return scan_string(nullptr);
      default:
        return scan_literal();
    }
  }

  const ByteSource& source_;
  const std::string_view key_;
  const TextCallback& on_text_;
  SkippedRecords* const skipped_;
  std::unique_ptr<char[]> buf_;
  char* p_;
  char* end_;
  const char* counted_;        // line feeds before it are in lines_before_
  uint64_t lines_before_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  Shape shape_ = Shape::unsure;
  std::string name_;
  std::string value_;
};

}  // namespace

JsonDocumentResult read_json_document_records(const ByteSource& source,
                                              std::string_view text_field,
                                              const TextCallback& on_text,
                                              SkippedRecords* skipped) {
  DocumentScanner scanner(source, text_field, on_text, skipped);
  return scanner.run();
}
