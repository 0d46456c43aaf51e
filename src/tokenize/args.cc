#include "tokenize/args.h"

#include <cerrno>
#include <cstdlib>

namespace vornix::tokenize {

bool parse_u64_arg(const std::string& text, uint64_t& value) {
  const int saved_errno = errno;
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(begin, &end, 10);
  const bool range_error = errno == ERANGE;
  if (errno == 0) errno = saved_errno;
  if (end == begin || range_error) return false;
  // An embedded NUL stops strtoull early; it counts as a trailing character.
  if (static_cast<size_t>(end - begin) != text.size()) return false;
  value = static_cast<uint64_t>(parsed);
  return true;
}

}  // namespace vornix::tokenize
