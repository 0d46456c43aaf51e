/*
 * Performs an HTTP(S) GET, following redirects one hop at a time. Each hop parses the current URL,
 * builds a one-request cpp-httplib client through make_client and runs one request. Its response
 * handler records the status and Location and lets only a 2xx body through to the caller's sink. A
 * 2xx ends the loop; a followed redirect status with a Location is resolved against the current
 * URL, its scheme is checked, and the loop goes on; anything else fails. Failures become one-line
 * messages through describe_error and request_failed, with the URL's userinfo redacted, and a
 * failed connect is probed again by connect_failure_reason for the system's reason.
 */
#include "input/remote_fetch.h"

#include <httplib.h>
#include <netdb.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "input/http_url.h"
#include "input/url_text.h"

namespace {

constexpr const char* kUserAgent = "Vornix/0.3.2";
constexpr int kMaxRedirects = 20;

// 300, 304 and any other 3xx code are not followed; they fail as plain statuses.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `tls_client` is set to the client when it is an https one, else null.
std::unique_ptr<httplib::ClientImpl> make_client(const HttpUrl& url,
                                                 const HttpFetchSettings& settings,
                                                 httplib::SSLClient*& tls_client) {
  std::unique_ptr<httplib::ClientImpl> client;
  tls_client = nullptr;
  if (url.https) {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    // An empty ca_cert_file leaves the library's default certificate store in use.
    if (!settings.ca_cert_file.empty()) tls->set_ca_cert_path(settings.ca_cert_file);
    tls->enable_server_certificate_verification(true);
    tls_client = tls.get();
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  // Redirects are handled by the caller's loop with a new client per hop, and keep-alive is off
  // because each client makes only one request.
  client->set_follow_location(false);
  client->set_keep_alive(false);
  // The body is handed on as sent, so a compressed file reaches the sink still compressed.
  client->set_decompress(false);
  // Seconds: 30 to connect, 300 for each read of a slow body, 30 to send.
  client->set_connection_timeout(30, 0);
  client->set_read_timeout(300, 0);
  client->set_write_timeout(30, 0);
  // Userinfo in the URL becomes Basic authentication instead of staying in the request.
  if (url.has_userinfo) client->set_basic_auth(url.user, url.password);
  return client;
}

// Why a connection to `host` failed, asked again of the system: the client
// library reports only that it did. ": " + the reason, or "" when the host
// can be reached now.
std::string connect_failure_reason(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // EAI_SYSTEM means the reason is in errno; every other code has its own text from gai_strerror.
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    return std::string(": host name not resolved: ") +
           (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  std::string reason;
  bool reached = false;
  // Tries each address in turn until one connects, keeping only the first failure's reason.
  for (const addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            a->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      // A non-blocking connect normally returns EINPROGRESS. poll then waits up to 5 seconds for
      // the socket to become writable, and SO_ERROR holds the outcome, 0 when it connected.
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 5000);
        socklen_t size = sizeof error;
        if (ready == 0) {
          error = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
          error = errno;
        }
      }
    }
    ::close(fd);
    reached = error == 0;
    if (!reached && reason.empty()) reason = std::string(": ") + std::strerror(error);
  }
  ::freeaddrinfo(found);
  // An empty result leaves the plain "could not connect" when the host can be reached again now.
  return reached ? "" : reason;
}

// The library's error in words, with the cause where it can be had.
std::string describe_error(httplib::Error error, const HttpUrl& parts,
                           const httplib::SSLClient* tls) {
  using httplib::Error;
  switch (error) {
    case Error::Connection: return "could not connect" + connect_failure_reason(parts.host, parts.port);
    case Error::ConnectionTimeout: return "connection timed out";
    case Error::BindIPAddress: return "could not bind the local address";
    case Error::Read: return "failed to read the response";
    case Error::Write: return "failed to send the request";
    case Error::ExceedRedirectCount: return "too many redirects";
    case Error::Canceled: return "transfer stopped";
    case Error::SSLConnection: return "TLS connection failed";
    case Error::SSLLoadingCerts: return "failed to load the trusted certificates";
    case Error::SSLServerVerification: {
      // Plain http has no TLS client, which counts as X509_V_OK. When OpenSSL accepted the chain,
      // the failure is put down to the host name.
      const long verify = tls != nullptr ? tls->get_openssl_verify_result() : X509_V_OK;
      return std::string("server certificate not trusted: ") +
             (verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                  : "it does not name the host");
    }
    case Error::Compression: return "failed to decompress the response";
    case Error::Unknown: return "unknown failure";
    // Library codes not listed are given by their number.
    default: return "client error " + std::to_string(static_cast<int>(error));
  }
}

std::string request_failed(const std::string& url, const std::string& why) {
  // Only the original URL is shown, never the hop that failed.
  return "HTTP request failed: " + redact_url_userinfo(url) + " (" + why + ")";
}

}  // namespace

bool http_get_streamed(const std::string& url, const HttpBodySink& sink, std::string& err,
                       const HttpFetchSettings& settings) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    HttpUrl parts;
    if (!parse_http_url(current, parts)) {
      // On a later hop the URL came from a Location header, so an unparsable one is reported as a
      // refused redirect from the original URL.
      err = redirects == 0 ? "failed to parse URL: " + redact_url_userinfo(url)
                           : "HTTP redirect refused: " + redact_url_userinfo(url) + " -> " +
                                 redact_url_userinfo(current);
      return false;
    }
    httplib::SSLClient* tls = nullptr;
    // tls points into client and lives as long as it does; describe_error reads it.
    auto client = make_client(parts, settings, tls);

    int status = 0;
    std::string location;
    bool body_wanted = false;
    const httplib::Headers headers = {{"User-Agent", kUserAgent}};
    // Only a 2xx body reaches the sink; any other response ends the
    // transfer once its headers are read. The library skips the handler
    // for a response without a body (204), which then stands in the result.
    httplib::Result result = client->Get(
        parts.target, headers,
        [&](const httplib::Response& response) {
          status = response.status;
          location = response.get_header_value("Location");
          body_wanted = status >= 200 && status <= 299;
          // Returning false for a non-2xx status stops the transfer after the headers, so an error
          // page or redirect body is never read.
          return body_wanted;
        },
        [&](const char* data, size_t size) { return body_wanted && sink(data, size); });
    // A complete result holds the final status and Location, including those of a 204 whose
    // handler never ran.
    if (result) {
      status = result->status;
      location = result->get_header_value("Location");
    }

    if (status >= 200 && status <= 299) {
      // A 2xx without a result broke off inside the body, on a short read or a sink that returned
      // false; the sink may already hold part of it.
      if (!result) {
        err = request_failed(url, describe_error(result.error(), parts, tls));
        return false;
      }
      return true;
    }
    // Status 0 means no headers were read: the failure lies in the connection or TLS.
    if (status == 0) {
      err = request_failed(url, describe_error(result.error(), parts, tls));
      return false;
    }
    // e.g. a 404, or a 302 without Location, fails here with its status.
    if (!is_followed_redirect(status) || location.empty()) {
      err = "HTTP GET failed with status " + std::to_string(status) + ": " +
            redact_url_userinfo(url);
      return false;
    }
    // The check comes before following: redirects is 20 on the 21st response, so 20 hops are
    // followed and a 21st redirect fails.
    if (redirects == kMaxRedirects) {
      err = request_failed(url, describe_error(httplib::Error::ExceedRedirectCount, parts, tls));
      return false;
    }
    // A relative Location such as "/b" resolves against the current hop, not the original URL.
    const std::string next = resolve_url_reference(current, location);
    const bool next_https = starts_with_nocase(next, "https://");
    if ((!next_https && !starts_with_nocase(next, "http://")) || (parts.https && !next_https)) {
      err = "HTTP redirect refused: " + redact_url_userinfo(url) + " -> " +
            redact_url_userinfo(next);
      return false;
    }
    current = next;
  }
}

bool http_get_to_buffer(const std::string& url, std::vector<char>& body, std::string& err,
                        const HttpFetchSettings& settings) {
  // Emptied first, then filled by appending each piece; this sink never stops the transfer.
  body.clear();
  const bool ok = http_get_streamed(
      url,
      [&](const char* data, size_t size) {
        body.insert(body.end(), data, data + size);
        return true;
      },
      err, settings);
  // A failed fetch may have delivered part of a body, which is dropped.
  if (!ok) body.clear();
  return ok;
}
