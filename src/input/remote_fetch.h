#pragma once
// One HTTP(S) GET per call, through cpp-httplib. Certificates and host names
// are always checked; redirects are followed by hand so that each hop gets a
// freshly checked client and can never leave http(s) or fall from https to
// http. Messages never show a URL's "user:password@".

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Trust settings of a fetch. Empty: the system's default certificate store.
struct HttpFetchSettings {
  std::string ca_cert_file;  // PEM file of trusted certificates, instead of the system store
};

// Receives the body of a successful response piece by piece; returning false
// aborts the transfer.
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

// GETs `url` (redirects followed, up to 20) and hands the body of the final
// 2xx response to `sink`. Fails with "failed to parse URL: " + url, "HTTP GET
// failed with status N: " + url, "HTTP redirect refused: " + url + " -> " +
// location, or "HTTP request failed: " + url + " (" + what failed + ")", in
// words, with the system's or OpenSSL's cause where there is one ("could
// not connect: Connection refused", "server certificate not trusted: ...",
// "failed to read the response" for a body cut short, "transfer stopped"
// for a sink that returned false, "too many redirects"). The sink may have
// received part of a body before a failure.
bool http_get_streamed(const std::string& url, const HttpBodySink& sink, std::string& err,
                       const HttpFetchSettings& settings = {});

// GETs `url` into `body` (emptied first; left empty on failure). Fails as
// http_get_streamed does.
bool http_get_to_buffer(const std::string& url, std::vector<char>& body, std::string& err,
                        const HttpFetchSettings& settings = {});
