#include "input/http_url.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "input/url_text.h"

namespace {

// Length of "scheme://" at the start of `text`, or 0 when there is none.
size_t scheme_prefix_length(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  size_t i = 1;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') break;
    ++i;
  }
  return text.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

// Reads a port as a decimal conversion would: blanks and a sign first, digits
// up to the first other byte. Fails without digits or outside 32 bits.
bool parse_port(const std::string& text, int& port) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // An end at the start means no digits. So " +81x" reads 81, "" fails, and a value outside int
  // fails.
  if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

bool parse_http_url(const std::string& url, HttpUrl& out) {
  out = HttpUrl{};
  size_t start;
  if (starts_with_nocase(url, "https://")) {
    out.https = true;
    out.port = 443;
    start = 8;
  } else if (starts_with_nocase(url, "http://")) {
    out.port = 80;
    start = 7;
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  out.target = end == std::string::npos ? "/" : url.substr(end);

  // The last "@" ends the credentials and the first ":" splits them: "u:p@ss@h" gives user "u",
  // password "p@ss" and host "h".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    out.has_userinfo = true;
    out.user = percent_decode(userinfo.substr(0, colon), false);
    if (colon != std::string::npos) out.password = percent_decode(userinfo.substr(colon + 1), false);
    authority.erase(0, at + 1);
  }

  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    out.host = authority.substr(1, close - 1);
    // Text after "]" other than ":port" is ignored: "[::1]x" gives host "::1" and the default
    // port.
    if (close + 1 < authority.size() && authority[close + 1] == ':' &&
        !parse_port(authority.substr(close + 2), out.port)) {
      return false;
    }
  } else {
    const size_t colon = authority.find(':');
    // Only a single colon splits off a port. With two or more, the whole text is the host, and
    // "h:" fails on its empty port.
    if (colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos) {
      out.host = authority.substr(0, colon);
      if (!parse_port(authority.substr(colon + 1), out.port)) return false;
    } else {
      out.host = authority;
    }
  }
  return !out.host.empty();
}

std::string redact_url_userinfo(const std::string& text) {
  const size_t start = scheme_prefix_length(text);
  if (start == 0) return text;
  const size_t end = text.find_first_of("/?#", start);
  const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + text.substr(at + 1);
}

std::string url_origin(const std::string& url) {
  const size_t start = scheme_prefix_length(url);
  if (start == 0) return std::string();
  return url.substr(0, url.find_first_of("/?#", start));
}

std::string resolve_url_reference(const std::string& base, const std::string& location) {
  if (scheme_prefix_length(location) != 0) return location;
  const std::string origin = url_origin(base);
  if (location.compare(0, 2, "//") == 0) {
    const size_t scheme = scheme_prefix_length(base);
    return (scheme == 0 ? std::string() : base.substr(0, scheme - 2)) + location;
  }
  if (!location.empty() && location[0] == '/') return origin + location;
  const std::string rest = base.substr(origin.size());
  const std::string path = rest.substr(0, rest.find_first_of("?#"));
  if (!location.empty() && (location[0] == '?' || location[0] == '#')) {
    return origin + (path.empty() ? "/" : path) + location;
  }
  const size_t slash = path.rfind('/');
  return origin + (slash == std::string::npos ? "/" : path.substr(0, slash + 1)) + location;
}
