#include "tokenizer/json_scan.h"

#include <array>
#include <charconv>
#include <cmath>

#include "tokenizer/utf8.h"

namespace vornix::tokenize::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `pos` as a value, or -1.
int32_t read_hex4(std::string_view text, size_t pos) {
  if (text.size() - pos < 4) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// 1e0 .. 1e308, each the double nearest to it.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (size_t e = 0; e < t.size(); ++e) {
      const std::string text = "1e" + std::to_string(e);
      std::from_chars(text.data(), text.data() + text.size(), t[e]);
    }
    return t;
  }();
  return table;
}

bool skip_value(std::string_view text, size_t& pos, int depth) {
  skip_space(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') {
    std::string ignored;
    return json_read_string(text, pos, ignored);
  }
  if (c == '[' || c == '{') {
    if (depth >= kMaxSkipDepth) return false;
    const auto skip_inner = [&] { return skip_value(text, pos, depth + 1); };
    if (c == '[') return read_array(text, pos, skip_inner);
    return read_object(text, pos, [&](const std::string&) { return skip_inner(); });
  }
  if (c == 't') return json_match_literal(text, pos, "true");
  if (c == 'f') return json_match_literal(text, pos, "false");
  if (c == 'n') return json_match_literal(text, pos, "null");
  return scan_number(text, pos);
}

}  // namespace

bool scan_number(std::string_view text, size_t& pos) {
  size_t p = pos;
  if (at(text, p, '+') || at(text, p, '-')) {
    ++p;
    if (p >= text.size()) return false;
  }
  size_t digits = 0;
  while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  if (at(text, p, '.')) {
    ++p;
    while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  }
  if (at(text, p, 'e') || at(text, p, 'E')) {
    ++p;
    if (at(text, p, '+') || at(text, p, '-')) ++p;
    while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  }
  if (digits == 0) return false;
  pos = p;
  return true;
}

// Converts a scanned number as the tokenizers library reads the numbers of
// its files, so that a score means the same there and here: the digits
// before the exponent as one unsigned 64-bit integer (integer digits past
// what fits raise the exponent by one each; fraction digits past it are
// dropped, and the fraction starts its own count), that integer converted
// to a double and scaled by one power of ten, after dividing by 1e308 for
// as long as the exponent lies below -308. This agrees with the exactly
// rounded value for up to 15 significant digits (the scores this system
// writes have 8) and can differ by one unit in the last place beyond. A
// result too large for a double, and a number without a digit before its
// exponent, are refused; one too small reads as zero of its sign.
ScoreResult convert_score(std::string_view number, double& score) {
  size_t p = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) ++p;
  uint64_t significand = 0;
  int64_t exponent = 0;
  bool mantissa_digit = false;
  const auto fits = [&](int digit) {
    return significand <= (UINT64_MAX - static_cast<uint64_t>(digit)) / 10;
  };
  bool overflowed = false;
  for (; p < number.size() && is_digit(number[p]); ++p) {
    mantissa_digit = true;
    const int digit = number[p] - '0';
    if (!overflowed && fits(digit)) {
      significand = significand * 10 + static_cast<uint64_t>(digit);
    } else {
      overflowed = true;
      ++exponent;
    }
  }
  if (p < number.size() && number[p] == '.') {
    ++p;
    overflowed = false;
    for (; p < number.size() && is_digit(number[p]); ++p) {
      mantissa_digit = true;
      const int digit = number[p] - '0';
      if (overflowed || !fits(digit)) {
        overflowed = true;
        continue;
      }
      significand = significand * 10 + static_cast<uint64_t>(digit);
      --exponent;
    }
  }
  if (!mantissa_digit) return ScoreResult::unreadable;
  if (p < number.size() && (number[p] == 'e' || number[p] == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < number.size() && (number[p] == '+' || number[p] == '-')) negative_exponent = number[p++] == '-';
    int64_t written = 0;
    for (; p < number.size() && is_digit(number[p]); ++p) {
      written = written * 10 + (number[p] - '0');
      if (written > INT32_MAX) {
        // An exponent beyond 32 bits: zero, unless the value would be infinite.
        if (significand != 0 && !negative_exponent) return ScoreResult::out_of_range;
        score = negative ? -0.0 : 0.0;
        return ScoreResult::ok;
      }
    }
    exponent += negative_exponent ? -written : written;
  }
  const std::array<double, 309>& pow10 = powers_of_ten();
  double value = static_cast<double>(significand);
  for (;;) {
    if (exponent >= -308 && exponent <= 308) {
      if (exponent >= 0) {
        value *= pow10[static_cast<size_t>(exponent)];
        if (std::isinf(value)) return ScoreResult::out_of_range;
      } else {
        value /= pow10[static_cast<size_t>(-exponent)];
      }
      break;
    }
    if (value == 0.0) break;
    if (exponent > 0) return ScoreResult::out_of_range;
    value /= 1e308;
    exponent += 308;
  }
  score = negative ? -value : value;
  return ScoreResult::ok;
}

bool read_id(std::string_view text, size_t& pos, uint32_t& id) {
  skip_space(text, pos);
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > UINT32_MAX) return false;
    ++pos;
  }
  id = static_cast<uint32_t>(value);
  return true;
}

bool read_whole_id(std::string_view text, size_t& pos, uint32_t& id) {
  size_t p = pos;
  uint32_t v = 0;
  if (!read_id(text, p, v)) return false;
  size_t after = p;
  skip_space(text, after);
  if (after < text.size() && text[after] != ',' && text[after] != '}' && text[after] != ']') return false;
  pos = p;
  id = v;
  return true;
}

bool json_match_literal(std::string_view text, size_t& pos, std::string_view literal) {
  if (pos > text.size() || text.size() - pos < literal.size()) return false;
  if (text.compare(pos, literal.size(), literal) != 0) return false;
  pos += literal.size();
  return true;
}

bool json_read_string(std::string_view text, size_t& pos, std::string& out) {
  if (!at(text, pos, '"')) return false;
  ++pos;
  out.clear();
  for (;;) {
    // Copy the plain run up to the next quote, backslash or control byte in
    // one step.
    size_t run_end = pos;
    while (run_end < text.size() && text[run_end] != '"' && text[run_end] != '\\' &&
           static_cast<unsigned char>(text[run_end]) >= 0x20) {
      ++run_end;
    }
    out.append(text.data() + pos, run_end - pos);
    pos = run_end;
    if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x20) return false;
    if (text[pos] == '"') {
      ++pos;
      return true;
    }
    ++pos;  // the backslash
    if (pos >= text.size()) return false;
    const char e = text[pos++];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const int32_t high = read_hex4(text, pos);
        if (high < 0) return false;
        pos += 4;
        uint32_t cp = static_cast<uint32_t>(high);
        if (cp >= 0xD800 && cp <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' &&
            text[pos + 1] == 'u') {
          const int32_t low = read_hex4(text, pos + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            pos += 6;
          }
        }
        append_utf8(cp, out);
        break;
      }
      default:
        out.push_back(e);  // quote, backslash, slash, and any unknown escape
    }
  }
}

bool json_skip_value(std::string_view text, size_t& pos) { return skip_value(text, pos, 0); }

}  // namespace vornix::tokenize::detail
