// A job's download cache swapped for a link to another folder while the
// inputs are resolved: the downloads land in the folder that was opened,
// the other folder stays untouched, and the resolution fails rather than
// hand out paths that now lead elsewhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input/input_entry.h"
#include "input/input_sources.h"
#include "input/remote_cache.h"
#include "support/loopback_server.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::HttpServer;
using vornix_test::TempDir;

// Moves `name` away to `moved_to` and puts a link to `target` in its place.
void swap_for_link(const std::string& name, const std::string& moved_to, const std::string& target) {
  fs::rename(name, moved_to);
  fs::create_directory_symlink(target, name);
}

TEST(CacheFolderSwap, DownloadsStayInTheOpenedFolder) {
  const std::string body = "{\"text\":\"a\"}\n";
  std::function<void()> during_download;
  HttpServer http;
  http.server.Get("/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    if (during_download) during_download();
    res.set_content(body, "application/octet-stream");
  });
  http.start();
  const std::string url = http.url("http", "/a.jsonl");
  const std::string cache_name = remote_cache_file_name(normalize_input_id(url), ".jsonl");

  struct Case {
    const char* what;
    bool parent_given;        // the caller holds the folder holding the cache
    bool swap_parent_before;  // that folder, once it is open
    bool swap_cache_during;   // the cache folder itself, while the body is fetched
    std::string landed;       // where the download must be, under the run's folder
  };
  const std::vector<Case> cases = {
      {"folder holding the cache, before the download", true, true, false, "moved/remote_inputs/"},
      {"cache folder, during the download", true, false, true, "cache/moved/"},
      {"cache folder opened by its path, during the download", false, false, true, "cache/moved/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string parent = dir.file("cache");
    const std::string cache = parent + "/remote_inputs";
    const std::string outside = dir.file("outside");
    fs::create_directories(parent);
    fs::create_directories(outside);
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent_fd, 0);
    if (c.swap_parent_before) swap_for_link(parent, dir.file("moved"), outside);
    during_download = nullptr;
    if (c.swap_cache_during) {
      during_download = [&] { swap_for_link(cache, parent + "/moved", outside); };
    }

    std::vector<InputSource> sources;
    std::string err;
    EXPECT_FALSE(
        resolve_input_sources({url}, "", "", cache, sources, err, c.parent_given ? parent_fd : -1));
    EXPECT_EQ(err, "job folder was moved or replaced during the run: " + cache);
    EXPECT_EQ(vornix_test::snapshot(outside), (std::map<std::string, std::string>{}));
    EXPECT_EQ(vornix_test::read_file(dir.file(c.landed + cache_name)), body);
    ::close(parent_fd);
  }
}

}  // namespace
