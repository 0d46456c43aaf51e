// URL handling and single fetches against servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/http_url.h"
#include "input/remote_fetch.h"
#include "support/loopback_server.h"
#include "support/test_files.h"

namespace {

using vornix_test::ClosedPort;
using vornix_test::HttpServer;
using vornix_test::HttpsServer;
using vornix_test::TempDir;

std::string as_string(const std::vector<char>& body) { return std::string(body.begin(), body.end()); }

TEST(RemoteUrl, ParsesSchemeHostPortAndTarget) {
  struct Case {
    std::string url;
    bool ok;
    bool https;
    std::string host;
    int port;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Srv/Data.jsonl", true, true, "Srv", 443, "/Data.jsonl"},
      {"http://h", true, false, "h", 80, "/"},
      {"http://h?x=1", true, false, "h", 80, "?x=1"},
      {"http://h/a#f?g", true, false, "h", 80, "/a#f?g"},
      {"http://[::1]:81/a.jsonl", true, false, "::1", 81, "/a.jsonl"},
      {"http://[::1]/a.jsonl", true, false, "::1", 80, "/a.jsonl"},
      {"http://[::1]x:5/a", true, false, "::1", 80, "/a"},
      {"http://::1/a.jsonl", true, false, "::1", 80, "/a.jsonl"},
      {"http://h:81x/a", true, false, "h", 81, "/a"},
      {"http://h: +82/a", true, false, "h", 82, "/a"},
      {"http://[::1/a.jsonl", false, false, "", 0, ""},
      {"http://h:/a", false, false, "", 0, ""},
      {"http://h:x/a", false, false, "", 0, ""},
      {"http://h:99999999999/a", false, false, "", 0, ""},
      {"http:///a", false, false, "", 0, ""},
      {"ftp://h/a", false, false, "", 0, ""},
      {"http://user:pw@/a", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    HttpUrl url;
    ASSERT_EQ(parse_http_url(c.url, url), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(url.https, c.https) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
    EXPECT_FALSE(url.has_userinfo) << c.url;
  }
}

TEST(RemoteUrl, TakesCredentialsApartFromTheHost) {
  HttpUrl url;
  ASSERT_TRUE(parse_http_url("https://me:p%40ss:w@Host:8443/x@y", url));
  EXPECT_TRUE(url.has_userinfo);
  EXPECT_EQ(url.user, "me");
  EXPECT_EQ(url.password, "p@ss:w");
  EXPECT_EQ(url.host, "Host");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.target, "/x@y");
}

TEST(RemoteUrl, RedactsOnlyTheUserInfoOfUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://me:secret@h/d/a.jsonl", "https://h/d/a.jsonl"},
      {"HTTP://me@h:81", "HTTP://h:81"},
      {"https://a@b:c@h?q=x@y", "https://h?q=x@y"},
      {"https://h/path@x", "https://h/path@x"},
      {"file://u:p@server/x", "file://server/x"},
      {"data/me@home.jsonl", "data/me@home.jsonl"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(redact_url_userinfo(text), want) << text;
}

TEST(RemoteUrl, ResolvesRedirectLocations) {
  const std::string base = "https://u:p@h:8/d/e/f.jsonl?q=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://other/x", "http://other/x"},
      {"//other/x", "https://other/x"},
      {"/x", "https://u:p@h:8/x"},
      {"g.jsonl", "https://u:p@h:8/d/e/g.jsonl"},
      {"../g", "https://u:p@h:8/d/e/../g"},
      {"?r=2", "https://u:p@h:8/d/e/f.jsonl?r=2"},
      {"ftp://h/x", "ftp://h/x"},
  };
  for (const auto& [location, want] : cases) {
    EXPECT_EQ(resolve_url_reference(base, location), want) << location;
  }
  EXPECT_EQ(resolve_url_reference("http://h", "a"), "http://h/a");
}

TEST(RemoteFetch, ReturnsTheBodyByteForByte) {
  HttpServer http;
  std::string user_agent, accept_encoding, authorization;
  const std::string payload("\x1f\x8b\x08\0binary\r\n\xff", 13);
  http.server.Get("/a.jsonl.gz", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    authorization = req.get_header_value("Authorization");
    // A server that labels gzip data as content coding must not get it unpacked.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(payload, "application/octet-stream");
  });
  http.server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  http.start();

  std::vector<char> body = {'x'};
  std::string err;
  ASSERT_TRUE(http_get_to_buffer(http.url("http", "/a.jsonl.gz"), body, err)) << err;
  EXPECT_EQ(as_string(body), payload);
  EXPECT_EQ(user_agent, "Vornix/0.3.2");
  EXPECT_EQ(authorization, "");

  ASSERT_TRUE(http_get_to_buffer(http.url("http", "/empty"), body, err)) << err;
  EXPECT_TRUE(body.empty());

  // Credentials in the URL go to the server as basic authentication.
  ASSERT_TRUE(http_get_to_buffer("http://me:pw@127.0.0.1:" + std::to_string(http.port) + "/a.jsonl.gz",
                                 body, err))
      << err;
  EXPECT_EQ(authorization, "Basic bWU6cHc=");
}

TEST(RemoteFetch, ReportsStatusAndConnectionFailuresWithoutCredentials) {
  HttpServer http;
  std::atomic<int> hits{0};
  http.server.Get("/missing.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 404;
  });
  http.start();
  const std::string port = std::to_string(http.port);

  std::vector<char> body;
  std::string err = "old";
  EXPECT_FALSE(http_get_to_buffer("http://me:secret@127.0.0.1:" + port + "/missing.jsonl", body, err));
  EXPECT_EQ(err, "HTTP GET failed with status 404: http://127.0.0.1:" + port + "/missing.jsonl");
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(hits.load(), 1);

  ClosedPort closed;
  ASSERT_GT(closed.port, 0);
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port) + "/a.jsonl";
  EXPECT_FALSE(http_get_to_buffer(closed_url, body, err));
  EXPECT_EQ(err, "HTTP request failed: " + closed_url + " (could not connect: Connection refused)");
  // A name that does not resolve says so.
  EXPECT_FALSE(http_get_to_buffer("http://no-such-host.invalid/a.jsonl", body, err));
  EXPECT_EQ(err.rfind("HTTP request failed: http://no-such-host.invalid/a.jsonl (could not connect: "
                      "host name not resolved: ", 0), 0u) << err;

  EXPECT_FALSE(http_get_to_buffer("http://me:secret@[::1/a", body, err));
  EXPECT_EQ(err, "failed to parse URL: http://[::1/a");
}

TEST(RemoteFetch, FollowsRedirectsOnlyWithinHttp) {
  HttpServer http;
  std::atomic<int> loop_hits{0};
  http.server.Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("sub/new", 301);
  });
  http.server.Get("/sub/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final?x=1", 307);
  });
  http.server.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("final " + req.get_param_value("x"), "text/plain");
  });
  http.server.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++loop_hits;
    res.set_redirect("/loop", 302);
  });
  http.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd", 302);
  });
  http.server.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
  });
  http.start();

  std::vector<char> body;
  std::string err;
  ASSERT_TRUE(http_get_to_buffer(http.url("http", "/old"), body, err)) << err;
  EXPECT_EQ(as_string(body), "final 1");

  // The first request and 20 followed redirects, then the library's count error.
  EXPECT_FALSE(http_get_to_buffer(http.url("http", "/loop"), body, err));
  EXPECT_EQ(err, "HTTP request failed: " + http.url("http", "/loop") + " (too many redirects)");
  EXPECT_EQ(loop_hits.load(), 21);

  EXPECT_FALSE(http_get_to_buffer(http.url("http", "/to-file"), body, err));
  EXPECT_EQ(err, "HTTP redirect refused: " + http.url("http", "/to-file") + " -> file:///etc/passwd");

  EXPECT_FALSE(http_get_to_buffer(http.url("http", "/no-location"), body, err));
  EXPECT_EQ(err, "HTTP GET failed with status 302: " + http.url("http", "/no-location"));
}

// TLS: a certificate is accepted only when it chains to a trusted store and
// names the host, on the first hop and on every redirect.
class RemoteTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vornix_test::make_self_signed_cert(trusted_dir.path().string(), "IP:127.0.0.1"));
    ASSERT_TRUE(vornix_test::make_self_signed_cert(other_dir.path().string(), "IP:127.0.0.1"));
    ASSERT_TRUE(vornix_test::make_self_signed_cert(wrong_name_dir.path().string(),
                                                   "DNS:example.invalid"));
    trust.ca_cert_file = trusted_dir.file("cert.pem");
  }
  static std::string cert(const TempDir& dir) { return dir.file("cert.pem"); }
  static std::string key(const TempDir& dir) { return dir.file("key.pem"); }

  TempDir trusted_dir, other_dir, wrong_name_dir;
  HttpFetchSettings trust;
};

TEST_F(RemoteTls, RefusesUntrustedOrMisnamedCertificates) {
  HttpsServer https(cert(trusted_dir).c_str(), key(trusted_dir).c_str());
  std::atomic<int> hits{0};
  https.server.Get("/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{\"text\":\"x\"}\n", "application/json");
  });
  https.start();
  const std::string url = https.url("https", "/a.jsonl");
  const std::string verify_error = " (server certificate not trusted: ";

  std::vector<char> body;
  std::string err;
  // Trusted explicitly, the same server works.
  ASSERT_TRUE(http_get_to_buffer(url, body, err, trust)) << err;
  EXPECT_EQ(as_string(body), "{\"text\":\"x\"}\n");
  EXPECT_EQ(hits.load(), 1);

  // The system store does not hold a certificate made a moment ago.
  EXPECT_FALSE(http_get_to_buffer(url, body, err));
  EXPECT_EQ(err.rfind("HTTP request failed: " + url + verify_error, 0), 0u) << err;
  EXPECT_NE(err.find("self"), std::string::npos) << err;  // OpenSSL's words for the cause
  EXPECT_TRUE(body.empty());

  HttpsServer misnamed(cert(wrong_name_dir).c_str(), key(wrong_name_dir).c_str());
  misnamed.server.Get("/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  misnamed.start();
  HttpFetchSettings trust_misnamed;
  trust_misnamed.ca_cert_file = cert(wrong_name_dir);
  const std::string misnamed_url = misnamed.url("https", "/a.jsonl");
  EXPECT_FALSE(http_get_to_buffer(misnamed_url, body, err, trust_misnamed));
  EXPECT_EQ(err, "HTTP request failed: " + misnamed_url +
                     " (server certificate not trusted: it does not name the host)");
  EXPECT_EQ(hits.load(), 1);
}

// Without settings the client trusts OpenSSL's default store, which names
// its file through SSL_CERT_FILE; pointing that at the test certificate shows
// the default store is what gets loaded (set before any thread starts).
TEST_F(RemoteTls, DefaultTrustIsTheSystemStore) {
  ASSERT_EQ(::setenv("SSL_CERT_FILE", trust.ca_cert_file.c_str(), 1), 0);
  {
    HttpsServer https(cert(trusted_dir).c_str(), key(trusted_dir).c_str());
    https.server.Get("/a.jsonl", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    https.start();
    std::vector<char> body;
    std::string err;
    EXPECT_TRUE(http_get_to_buffer(https.url("https", "/a.jsonl"), body, err)) << err;
    EXPECT_EQ(as_string(body), "ok");
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(RemoteTls, RedirectsNeverLeaveTlsNorSkipItsChecks) {
  HttpServer http;
  std::atomic<int> http_hits{0};
  http.server.Get("/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    ++http_hits;
    res.set_content("plain", "text/plain");
  });
  http.start();

  HttpsServer other(cert(other_dir).c_str(), key(other_dir).c_str());
  std::atomic<int> other_hits{0};
  other.server.Get("/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    ++other_hits;
    res.set_content("other", "text/plain");
  });
  other.start();

  HttpsServer https(cert(trusted_dir).c_str(), key(trusted_dir).c_str());
  https.server.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http.url("http", "/a.jsonl"), 302);
  });
  https.server.Get("/down-relative", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("//127.0.0.1:" + std::to_string(http.port) + "/a.jsonl", 302);
  });
  https.server.Get("/across", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("https", "/a.jsonl"), 302);
  });
  https.start();

  std::vector<char> body;
  std::string err;
  EXPECT_FALSE(http_get_to_buffer(https.url("https", "/down"), body, err, trust));
  EXPECT_EQ(err, "HTTP redirect refused: " + https.url("https", "/down") + " -> " +
                     http.url("http", "/a.jsonl"));
  // Scheme-relative keeps https, so it goes to the plain server over TLS and fails there.
  EXPECT_FALSE(http_get_to_buffer(https.url("https", "/down-relative"), body, err, trust));
  EXPECT_EQ(http_hits.load(), 0);

  // The redirect's new client checks the other server's certificate too.
  EXPECT_FALSE(http_get_to_buffer(https.url("https", "/across"), body, err, trust));
  EXPECT_EQ(err.rfind("HTTP request failed: " + https.url("https", "/across") +
                          " (server certificate not trusted: ", 0), 0u) << err;
  EXPECT_EQ(other_hits.load(), 0);
}

}  // namespace
