/*
 * Every public reader goes through read_u64 or read_double, which make one conversion through
 * convert; the whole-text readers then require the conversion to have read every byte of the
 * string, while the prefix readers accept any count read.
 */
#include "base/number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// One strtoull or strtod call; `used` counts the bytes the conversion read.
// errno is restored unless the conversion set it.
template <typename T, typename Convert>
bool convert(const std::string& text, T& value, size_t& used, Convert conversion) {
  // errno is cleared so that an ERANGE seen afterwards belongs to this conversion, not to an
  // earlier call.
  const int saved_errno = errno;
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  const T parsed = conversion(begin, &end);
  const bool range_error = errno == ERANGE;
  if (errno == 0) errno = saved_errno;
  // end == begin means no number was read, as for "abc"; ERANGE means overflow, as for
  // "18446744073709551616", where strtoull returns 2^64 - 1.
  if (end == begin || range_error) return false;
  value = parsed;
  used = static_cast<size_t>(end - begin);
  return true;
}

bool has_minus_sign(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i < text.size() && text[i] == '-';
}

bool read_u64(const std::string& text, uint64_t& value, size_t& used) {
  // The sign is checked on the text itself, after the white space strtoull also skips, because the
  // converted value cannot show it.
  if (has_minus_sign(text)) return false;
  return convert(text, value, used, [](const char* s, char** end) {
    return static_cast<uint64_t>(std::strtoull(s, end, 10));
  });
}

bool read_double(const std::string& text, double& value, size_t& used) {
  return convert(text, value, used, [](const char* s, char** end) { return std::strtod(s, end); });
}

}  // namespace

bool parse_u64_arg(const std::string& text, uint64_t& value) {
  uint64_t parsed = 0;
  size_t used = 0;
  // An embedded NUL stops the conversion early; it counts as trailing text.
  if (!read_u64(text, parsed, used) || used != text.size()) return false;
  value = parsed;
  return true;
}

bool parse_u64_prefix(const std::string& text, uint64_t& value) {
  size_t used = 0;
  return read_u64(text, value, used);
}

bool parse_double_arg(const std::string& text, double& value) {
  double parsed = 0;
  size_t used = 0;
  if (!read_double(text, parsed, used) || used != text.size()) return false;
  value = parsed;
  return true;
}

bool parse_double_prefix(const std::string& text, double& value) {
  size_t used = 0;
  return read_double(text, value, used);
}
