#include "input/remote_fetch.h"

#include <httplib.h>

#include <memory>

#include "input/http_url.h"
#include "input/url_text.h"

namespace {

constexpr const char* kUserAgent = "Vornix/0.3.2";
constexpr int kMaxRedirects = 20;

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::unique_ptr<httplib::ClientImpl> make_client(const HttpUrl& url,
                                                 const HttpFetchSettings& settings) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.https) {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    if (!settings.ca_cert_file.empty()) tls->set_ca_cert_path(settings.ca_cert_file);
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  client->set_follow_location(false);
  client->set_keep_alive(false);
  client->set_decompress(false);
  client->set_connection_timeout(30, 0);
  client->set_read_timeout(300, 0);
  client->set_write_timeout(30, 0);
  if (url.has_userinfo) client->set_basic_auth(url.user, url.password);
  return client;
}

std::string request_failed(const std::string& url, httplib::Error error) {
  return "HTTP request failed: " + redact_url_userinfo(url) +
         " (error=" + std::to_string(static_cast<int>(error)) + ")";
}

}  // namespace

bool http_get_streamed(const std::string& url, const HttpBodySink& sink, std::string& err,
                       const HttpFetchSettings& settings) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    HttpUrl parts;
    if (!parse_http_url(current, parts)) {
      err = redirects == 0 ? "failed to parse URL: " + redact_url_userinfo(url)
                           : "HTTP redirect refused: " + redact_url_userinfo(url) + " -> " +
                                 redact_url_userinfo(current);
      return false;
    }
    auto client = make_client(parts, settings);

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
          return body_wanted;
        },
        [&](const char* data, size_t size) { return body_wanted && sink(data, size); });
    if (result) {
      status = result->status;
      location = result->get_header_value("Location");
    }

    if (status >= 200 && status <= 299) {
      if (!result) {
        err = request_failed(url, result.error());
        return false;
      }
      return true;
    }
    if (status == 0) {
      err = request_failed(url, result.error());
      return false;
    }
    if (!is_followed_redirect(status) || location.empty()) {
      err = "HTTP GET failed with status " + std::to_string(status) + ": " +
            redact_url_userinfo(url);
      return false;
    }
    if (redirects == kMaxRedirects) {
      err = request_failed(url, httplib::Error::ExceedRedirectCount);
      return false;
    }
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
  body.clear();
  const bool ok = http_get_streamed(
      url,
      [&](const char* data, size_t size) {
        body.insert(body.end(), data, data + size);
        return true;
      },
      err, settings);
  if (!ok) body.clear();
  return ok;
}
