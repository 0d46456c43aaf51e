// Resolution of web inputs and web lists against servers on 127.0.0.1: the
// download cache, the rules for remote lists, and failures that must leave
// nothing behind in the cache.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_sources.h"
#include "input/list_file.h"
#include "input/remote_cache.h"
#include "support/loopback_server.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::ClosedPort;
using vornix_test::HttpServer;
using vornix_test::TempDir;

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  return names;
}

// A server holding a few corpus files and lists, counting every request.
class RemoteSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bodies are made per request, once the server's port is known.
    auto serve = [this](const std::string& path, std::function<std::string()> body) {
      http.server.Get(path, [this, body](const httplib::Request& req, httplib::Response& res) {
        ++hits;
        {
          std::lock_guard<std::mutex> lock(requested_mutex);
          requested.push_back(req.path);
        }
        res.set_content(body(), "application/octet-stream");
      });
    };
    auto text = [](std::string body) { return [body] { return body; }; };
    serve("/d/a.jsonl", text(a_body));
    serve("/d/sub/b.jsonl.gz", text("gz-bytes"));
    serve("/d/list.txt", [this] {
      return "# corpus\r\na.jsonl\r\n\r\n  sub/b.jsonl.gz  \r\n" + url("/d/a.jsonl") + "\n";
    });
    serve("/d/local-path.txt", text("a.jsonl\n/etc/passwd\n"));
    serve("/d/file-url.txt", text("file:///etc/passwd\n"));
    serve("/d/drive.txt", text("C:/x.jsonl\n"));
    serve("/d/glob.txt", text("*.jsonl\n"));
    serve("/d/empty.txt", text("# nothing\n\n"));
    serve("/d/nul.txt", text(std::string("a.jsonl\n\0\0\n", 11)));
    // One entry padded with spaces up to the bound, and one byte more.
    auto padded = [](size_t spaces) {
      return [spaces] { return "a.jsonl" + std::string(spaces, ' ') + "\n"; };
    };
    serve("/d/at-bound.txt", padded(kMostListFileBytes - 8));
    serve("/d/past-bound.txt", padded(kMostListFileBytes - 7));
    // A body without end (chunked, no length): the provider stops only when
    // the client hangs up, or past any sane bound so that a client without
    // one ends too.
    http.server.Get("/d/endless.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_chunked_content_provider(
          "text/plain",
          [this](size_t, httplib::DataSink& sink) {
            const std::string block(1 << 16, 'x');
            if (!sink.write(block.data(), block.size())) {
              endless_cut = true;
              return false;
            }
            endless_sent += block.size();
            if (endless_sent >= 2 * kMostListFileBytes) sink.done();
            return true;
          },
          [this](bool) {
            std::lock_guard<std::mutex> lock(endless_mutex);
            endless_over = true;
            endless_cv.notify_all();
          });
    });
    http.server.Get("/d/cut.jsonl", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // Promises 1000 bytes, sends 100, then drops the connection.
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset != 0 || cut_sent) return false;
                                 cut_sent = true;
                                 const std::string part(100, 'x');
                                 return sink.write(part.data(), part.size());
                               });
    });
    http.server.Get("/d/missing.jsonl", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
    });
    http.start();
  }

  std::string url(const std::string& target) const { return http.url("http", target); }
  std::string cache() const { return dir.file("cache"); }

  bool resolve_list(const std::string& list, std::vector<InputSource>& sources, std::string& err) {
    return resolve_input_sources({}, "", list, cache(), sources, err);
  }

  const std::string a_body = "{\"text\":\"a\"}\n";
  HttpServer http;
  std::atomic<int> hits{0};
  std::mutex requested_mutex;
  std::vector<std::string> requested;
  std::atomic<bool> cut_sent{false};
  std::atomic<uint64_t> endless_sent{0};
  std::atomic<bool> endless_cut{false};
  std::mutex endless_mutex;
  std::condition_variable endless_cv;
  bool endless_over = false;
  TempDir dir;
};

TEST_F(RemoteSources, DownloadsOnceIntoTheCache) {
  const std::string a = url("/d/a.jsonl");
  std::vector<InputSource> sources;
  std::string err;
  ASSERT_TRUE(resolve_input_sources({a, a}, "", "", cache(), sources, err)) << err;
  ASSERT_EQ(sources.size(), 1u);
  const InputSource& s = sources[0];
  EXPECT_EQ(s.id, a);
  EXPECT_EQ(s.key, a);
  EXPECT_TRUE(s.is_remote);
  EXPECT_EQ(s.local_path, (fs::path(cache()) / remote_cache_file_name(a, ".jsonl")).string());
  EXPECT_EQ(vornix_test::read_file(s.local_path), a_body);
  EXPECT_EQ(s.size, a_body.size());
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(folder_names(cache()).size(), 1u);

  std::vector<InputSource> again;
  ASSERT_TRUE(resolve_input_sources({a}, "", "", cache(), again, err)) << err;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].local_path, s.local_path);
  EXPECT_EQ(again[0].mtime, s.mtime);
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(RemoteSources, RemoteListResolvesAgainstItsUrl) {
  std::vector<InputSource> sources;
  std::string err;
  ASSERT_TRUE(resolve_list(url("/d/list.txt"), sources, err)) << err;
  ASSERT_EQ(sources.size(), 2u);  // the absolute a.jsonl line is a duplicate
  EXPECT_EQ(sources[0].id, url("/d/a.jsonl"));
  EXPECT_EQ(sources[1].id, url("/d/sub/b.jsonl.gz"));
  EXPECT_TRUE(sources[1].local_path.ends_with(".jsonl.gz"));
  EXPECT_EQ(vornix_test::read_file(sources[1].local_path), "gz-bytes");
  EXPECT_EQ(requested, (std::vector<std::string>{"/d/list.txt", "/d/a.jsonl", "/d/sub/b.jsonl.gz"}));
}

TEST_F(RemoteSources, RemoteListMayNameOnlyWebInputs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/local-path.txt", "remote list may name only web URLs: /etc/passwd"},
      {"/d/file-url.txt", "remote list may name only web URLs: file:///etc/passwd"},
      {"/d/drive.txt", "remote list may name only web URLs: C:/x.jsonl"},
      {"/d/glob.txt", "remote list may not hold glob patterns: *.jsonl"},
      {"/d/empty.txt", "no inputs found from data list: " + url("/d/empty.txt")},
  };
  for (const auto& [list, want] : cases) {
    std::vector<InputSource> sources;
    std::string err;
    EXPECT_FALSE(resolve_list(url(list), sources, err)) << list;
    EXPECT_EQ(err, want) << list;
  }
  // Nothing named by a refused list was fetched.
  EXPECT_EQ(requested, (std::vector<std::string>{"/d/local-path.txt", "/d/file-url.txt", "/d/drive.txt",
                                                 "/d/glob.txt", "/d/empty.txt"}));
}

// A web list is held to the local list's bound while it is received, and
// its bytes to the same rules.
TEST_F(RemoteSources, RemoteListIsBoundedAsALocalOne) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/d/past-bound.txt", "failed to open list file: " + url("/d/past-bound.txt") + " (larger than 64 MiB)"},
      {"/d/endless.txt", "failed to open list file: " + url("/d/endless.txt") + " (larger than 64 MiB)"},
      {"/d/nul.txt", "failed to read list file: " + url("/d/nul.txt") + " (NUL byte on line 2)"},
  };
  for (const auto& [list, want] : refused) {
    std::vector<InputSource> sources;
    std::string err;
    EXPECT_FALSE(resolve_list(url(list), sources, err)) << list;
    // Compared whole, shown cut: a list read on would fill the log.
    EXPECT_TRUE(err == want) << list << ": " << err.substr(0, 300);
  }
  // The endless body was cut off once past the bound, not read on: what the
  // server got out is the bound and what the sockets between hold.
  {
    std::unique_lock<std::mutex> lock(endless_mutex);
    endless_cv.wait(lock, [this] { return endless_over; });
  }
  EXPECT_TRUE(endless_cut.load());
  EXPECT_LT(endless_sent.load(), kMostListFileBytes + (uint64_t{16} << 20));
  EXPECT_TRUE(folder_names(cache()).empty());

  std::vector<InputSource> sources;
  std::string err;
  ASSERT_TRUE(resolve_list(url("/d/at-bound.txt"), sources, err)) << err;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, url("/d/a.jsonl"));
}

TEST_F(RemoteSources, FailedDownloadsLeaveNoCacheFile) {
  std::vector<InputSource> sources;
  std::string err;
  const std::string missing = "http://me:secret@127.0.0.1:" + std::to_string(http.port) + "/d/missing.jsonl";
  EXPECT_FALSE(resolve_input_sources({missing}, "", "", cache(), sources, err));
  EXPECT_EQ(err, "HTTP GET failed with status 404: " + url("/d/missing.jsonl"));
  EXPECT_TRUE(folder_names(cache()).empty());

  // A body cut short is a failure, and nothing of it stays to be reused.
  const std::string cut = url("/d/cut.jsonl");
  EXPECT_FALSE(resolve_input_sources({cut}, "", "", cache(), sources, err));
  EXPECT_EQ(err, "HTTP request failed: " + cut + " (failed to read the response)");
  EXPECT_TRUE(folder_names(cache()).empty());
  EXPECT_FALSE(resolve_input_sources({cut}, "", "", cache(), sources, err));
  EXPECT_EQ(hits.load(), 3);
  EXPECT_TRUE(folder_names(cache()).empty());

  ClosedPort closed;
  const std::string list = "http://127.0.0.1:" + std::to_string(closed.port) + "/list.txt";
  EXPECT_FALSE(resolve_list(list, sources, err));
  EXPECT_EQ(err, "HTTP request failed: " + list + " (could not connect: Connection refused)");
}

TEST_F(RemoteSources, CacheFolderMustBeCreatable) {
  vornix_test::write_file(dir.file("plain-file"), "x");
  std::vector<InputSource> sources;
  std::string err;
  EXPECT_FALSE(resolve_input_sources({url("/d/a.jsonl")}, "", "", dir.file("plain-file/cache"),
                                     sources, err));
  EXPECT_EQ(err, "failed to create remote cache dir: " + dir.file("plain-file/cache") +
                     ": Not a directory");
  EXPECT_FALSE(resolve_input_sources({url("/d/a.jsonl")}, "", "", "", sources, err));
  EXPECT_EQ(err, "failed to create remote cache dir: ");
  EXPECT_EQ(hits.load(), 0);
}

}  // namespace
