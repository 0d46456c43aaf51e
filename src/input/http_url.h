#pragma once
// Splitting and joining of http(s) URLs, and removal of credentials from any
// text that is shown to a user.

#include <string>

// One http or https URL split into what a client needs.
struct HttpUrl {
  bool https = false;
  std::string host;      // brackets of an IPv6 address removed
  int port = 0;          // 443 or 80 unless given
  std::string target;    // path, query and fragment as written; "/" when none
  bool has_userinfo = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
};

// Splits `url` (scheme "http://" or "https://" in any case). A "user:password@"
// before the host is taken apart from it. The port is read like a decimal
// integer conversion (leading blanks and a sign allowed, trailing text ignored).
// Fails on another scheme, an empty host, an unclosed "[" or a port that is no
// 32-bit number.
bool parse_http_url(const std::string& url, HttpUrl& out);

// `text` with the "user:password@" part of its authority removed when it is a
// URL ("scheme://" of letters, digits, "+", "-", "."); other text unchanged.
// Every message that shows a URL goes through this.
std::string redact_url_userinfo(const std::string& text);

// The text of `url` up to the end of its authority ("https://h:1" of
// "https://h:1/a?b"), or empty when it has no "scheme://".
std::string url_origin(const std::string& url);

// Resolves the Location `location` of a redirect from `base`: an absolute URL
// stands as written (its scheme still to be checked by the caller), "//host/x"
// takes the scheme of `base`, "/x" its origin, "?q" its path, anything else is
// joined to the folder of its path. No dot-segments are removed.
std::string resolve_url_reference(const std::string& base, const std::string& location);
