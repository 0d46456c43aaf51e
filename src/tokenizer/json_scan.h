#pragma once
// The JSON scanner under the "tokenizer.json" reader: literals, strings,
// numbers and scores, ids, and skipping a value whole, with the reader's
// leniency (a comma before a closing bracket or brace, the lenient number
// rule). It builds no tree: each caller reads the members it wants and
// skips the rest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::tokenize::detail {

// Deep enough for any real tokenizer file, shallow enough for every stack.
inline constexpr int kMaxSkipDepth = 400;
// Behaviour sections nest a Sequence or two; far deeper input is refused
// rather than walked (see json_read_value).
inline constexpr int kMaxValueDepth = 64;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline void skip_space(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
}

// True when `text` holds `c` at `pos`.
inline bool at(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// True, and `pos` moved past it, when `text` holds `literal` at `pos`.
// The byte after the literal is not examined. False leaves `pos` unchanged.
bool json_match_literal(std::string_view text, size_t& pos, std::string_view literal);

// Reads the JSON string starting at `pos` (which must be a double quote)
// into `out`, decoding escapes (surrogate pairs joined, lone surrogates kept
// as their 3-byte form, unknown escapes give the byte itself) and passing
// every other byte unchanged. False when no string starts at `pos`, it is
// cut short, or it holds a control byte (below 0x20) unescaped, as the
// library refuses it; `pos` is then wherever scanning stopped (on the
// control byte).
bool json_read_string(std::string_view text, size_t& pos, std::string& out);

// Skips white space and one value of any kind (a comma before a closing
// bracket or brace is accepted; numbers are scanned leniently). False on a
// malformed or truncated value, or one nested deeper than kMaxSkipDepth
// levels; `pos` is then wherever scanning stopped.
bool json_skip_value(std::string_view text, size_t& pos);

// The lenient number rule: optional sign, digits, optional fraction and
// exponent, each run possibly empty, at least one digit in all. On success
// `pos` moves past the number; on failure it stays.
bool scan_number(std::string_view text, size_t& pos);

enum class ScoreResult { ok, unreadable, out_of_range };

// A number that scan_number took, converted as the tokenizers library
// converts the numbers of its files (see the definition), so that a score
// means the same there and here.
ScoreResult convert_score(std::string_view number, double& score);

// An id: plain decimal digits (leading zeros allowed) that fit 32 bits,
// after white space. False on anything else.
bool read_id(std::string_view text, size_t& pos, uint32_t& id);

// An id that is the whole value: its digits end where the value does (a
// fraction or an exponent after them is no id). False leaves `pos`.
bool read_whole_id(std::string_view text, size_t& pos, uint32_t& id);

// Reads the elements of the array or object whose opening byte is at `pos`,
// up to `close`. `on_item` reads one element (white space before it already
// skipped) and returns false to fail. A comma before `close` is accepted; a
// leading or doubled comma is not.
template <typename OnItem>
bool read_container(std::string_view text, size_t& pos, char close, OnItem&& on_item) {
  ++pos;
  for (;;) {
    skip_space(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == close) {
      ++pos;
      return true;
    }
    if (!on_item()) return false;
    skip_space(text, pos);
    if (at(text, pos, ',')) {
      ++pos;
    } else if (at(text, pos, close)) {
      ++pos;
      return true;
    } else {
      return false;
    }
  }
}

// The members of the object whose '{' is at `pos`: for each key,
// `on_member(key)` reads the value (white space before it already skipped).
template <typename OnMember>
bool read_object(std::string_view text, size_t& pos, OnMember&& on_member) {
  std::string key;
  return read_container(text, pos, '}', [&] {
    if (!json_read_string(text, pos, key)) return false;
    skip_space(text, pos);
    if (!at(text, pos, ':')) return false;
    ++pos;
    skip_space(text, pos);
    return on_member(key);
  });
}

template <typename OnElement>
bool read_array(std::string_view text, size_t& pos, OnElement&& on_element) {
  return read_container(text, pos, ']', on_element);
}

}  // namespace vornix::tokenize::detail
