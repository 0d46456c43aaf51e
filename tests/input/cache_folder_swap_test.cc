// A job's download cache swapped for a link to another folder while the
// inputs are resolved: the downloads land in the folder that was opened,
// the other folder stays untouched, and the resolution fails rather than
// hand out paths that now lead elsewhere. Swapped after the downloads for a
// folder holding other files under the same names: the downloads are still
// read from the folder they were checked in, and the swap is found.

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
#include "input/text_records.h"
#include "support/compressed_fixtures.h"
#include "support/loopback_server.h"
#include "support/parquet_file_builder.h"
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

// One record in each format a download may have.
struct Served {
  std::string path;   // on the server
  std::string field;  // the text field its records carry
  std::string bytes;
};

std::string jsonl_of(const std::string& text) { return "{\"text\":\"" + text + "\"}\n"; }

std::string parquet_of(const std::string& text) {
  parquet_test::PagePlan page;
  page.num_values = 1;
  page.payload = parquet_test::plain_values({text});
  parquet_test::ChunkPlan chunk;
  chunk.pages = {page};
  return parquet_test::build_parquet({{chunk}});
}

std::vector<Served> served_files(const TempDir& dir, const std::string& text) {
  return {{"/a.jsonl", "text", jsonl_of(text)},
          {"/b.jsonl.gz", "text", vornix_test::compressed_bytes("gzip", dir, jsonl_of(text))},
          {"/c.parquet", "c0", parquet_of(text)}};
}

TEST(CacheFolderSwap, DownloadsAreReadFromTheFolderTheyWereCheckedIn) {
  TempDir fixtures;
  const std::vector<Served> served = served_files(fixtures, "downloaded");
  const std::vector<Served> planted = served_files(fixtures, "planted");
  HttpServer http;
  for (const Served& file : served) {
    http.server.Get(file.path, [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(file.bytes, "application/octet-stream");
    });
  }
  http.start();
  std::vector<std::string> urls;
  for (const Served& file : served) urls.push_back(http.url("http", file.path));

  struct Case {
    const char* what;
    bool private_cache;   // in a place other users share
    bool parent_given;    // the caller holds the folder holding the cache
    bool swap_parent;     // that folder is swapped, rather than the cache itself
  };
  const std::vector<Case> cases = {
      {"job cache in the caller's folder", false, true, false},
      {"job cache opened by its path, the folder above swapped", false, false, true},
      {"private cache", true, false, false},
      {"private cache, the user's folder swapped", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string parent = dir.file("cache");
    const std::string cache = parent + "/remote_inputs";
    if (!c.private_cache) fs::create_directories(parent);
    const int parent_fd =
        c.parent_given ? ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    std::vector<InputSource> sources;
    std::string err;
    const bool resolved =
        c.private_cache ? resolve_input_sources_private(urls, "", "", cache, sources, err)
                        : resolve_input_sources(urls, "", "", cache, sources, err, parent_fd);
    ASSERT_TRUE(resolved) << err;
    ASSERT_EQ(sources.size(), served.size());
    for (const InputSource& source : sources) {
      uint64_t size = 0;
      int64_t mtime = 0;
      ASSERT_TRUE(stat_input_file(source.local_path, size, mtime));
      EXPECT_EQ(source.size, size);
      EXPECT_EQ(source.mtime, mtime);
    }
    EXPECT_TRUE(downloads_in_place(sources, err)) << err;

    // The same names, other records.
    const std::string substitute = dir.file("substitute");
    const std::string substitute_cache = c.swap_parent ? substitute + "/remote_inputs" : substitute;
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string name = fs::path(sources[i].local_path).filename().string();
      vornix_test::write_file(substitute_cache + "/" + name, planted[i].bytes);
    }
    const std::string swapped = c.swap_parent ? parent : cache;
    fs::rename(swapped, swapped + ".moved");
    fs::rename(substitute, swapped);

    for (size_t i = 0; i < sources.size(); ++i) {
      std::vector<std::string> texts;
      EXPECT_TRUE(for_each_input_record(
          sources[i].local_path, sources[i].download_folder.get(), served[i].field,
          [&texts](const std::string& text) { texts.push_back(text); }, err))
          << err;
      EXPECT_EQ(texts, std::vector<std::string>{"downloaded"}) << sources[i].local_path;
    }
    EXPECT_FALSE(downloads_in_place(sources, err));
    EXPECT_EQ(err, "job folder was moved or replaced during the run: " + cache);
    if (parent_fd >= 0) ::close(parent_fd);
  }
}

}  // namespace
