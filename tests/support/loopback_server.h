#pragma once
// Test servers on 127.0.0.1 only, each on its own free port, stopped and
// joined when the object goes out of scope; plus a self-signed certificate
// made with the openssl tool.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace vornix_test {

// Runs `server` on a thread once start() is called (set its handlers first);
// stopped and joined on destruction. Requests are counted by the handlers.
template <typename ServerType>
class LoopbackServer {
 public:
  template <typename... Args>
  explicit LoopbackServer(Args&&... args) : server(std::forward<Args>(args)...) {}
  ~LoopbackServer() {
    if (thread.joinable()) {
      server.stop();
      thread.join();
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void start() {
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // bind_to_any_port also listens, so clients may connect at once; but
    // stop() is lost on a server whose loop has not begun, so wait for it.
    thread = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server.is_running());
  }

  std::string url(const std::string& scheme, const std::string& target) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + target;
  }

  ServerType server;
  int port = -1;
  std::thread thread;
};

using HttpServer = LoopbackServer<httplib::Server>;
using HttpsServer = LoopbackServer<httplib::SSLServer>;

// Starts `http` answering GET `target` with `body`, counting the requests
// in `requests`; the URL it is reached at.
inline std::string serve_counted(HttpServer& http, const std::string& target,
                                 const std::string& body, std::atomic<int>& requests) {
  http.server.Get(target, [body, &requests](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(body, "application/octet-stream");
  });
  http.start();
  return http.url("http", target);
}

// A port on 127.0.0.1 that refuses connections: bound but not listening, so
// nothing else can take it while the object lives.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port = -1;

 private:
  int fd_ = -1;
};

// Makes key.pem and cert.pem in `dir`: a self-signed certificate for
// `san` (e.g. "IP:127.0.0.1"). True on success.
inline bool make_self_signed_cert(const std::string& dir, const std::string& san) {
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=vornix-test"
                          " -addext subjectAltName=" + san + " -keyout '" + dir +
                          "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace vornix_test
