// The download cache in a place that other users share: one folder per user,
// created 0700, refused when someone else owns it or may write it or when a
// symbolic link stands in its place, and no planted file read as a download.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "input/input_sources.h"
#include "input/private_folder.h"
#include "input/remote_cache.h"
#include "support/loopback_server.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::HttpServer;
using vornix_test::TempDir;

// A user id that is not ours, for folders that only root can give away.
constexpr uid_t kOtherUser = 65534;

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrivateCache : public ::testing::Test {
 protected:
  void SetUp() override {
    http.server.Get("/d/a.jsonl", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(body, "application/octet-stream");
    });
    http.start();
  }

  // The per-user folder and the cache folder inside it, as the temporary
  // folder's cache is laid ou
  std::string root() const { return dir.file("vornix_cpp-user"); }
  std::string cache() const { return root() + "/remote_inputs"; }
  std::string url() const { return http.url("http", "/d/a.jsonl"); }
  std::string cache_file() const {
    return cache() + "/" + remote_cache_file_name(url(), ".jsonl");
  }

  bool resolve(std::string& err) {
    std::vector<InputSource> sources;
    const bool ok = resolve_input_sources_private({url()}, "", "", cache(), sources, err);
    if (ok) {
      EXPECT_EQ(sources.size(), 1u);
      EXPECT_EQ(sources[0].local_path, cache_file());
    }
    return ok;
  }

  const std::string body = "{\"text\":\"a\"}\n";
  HttpServer http;
  std::atomic<int> hits{0};
  TempDir dir;
};

TEST_F(PrivateCache, MadePrivateAndReused) {
  const mode_t saved = ::umask(0);  // the folders are 0700 whatever the umask allows
  std::string err;
  const bool ok = resolve(err);
  ::umask(saved);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(cache()), 0700u);
  EXPECT_EQ(vornix_test::read_file(cache_file()), body);
  ASSERT_TRUE(resolve(err)) << err;
  EXPECT_EQ(hits.load(), 1);

  // A folder of ours that others cannot write is taken as it is.
  fs::permissions(root(), fs::perms(0755));
  ASSERT_TRUE(resolve(err)) << err;
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(PrivateCache, UnsafeFoldersAreRefusedBeforeAnyDownload) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"root is a symbolic link",
       [this] {
         fs::create_directories(dir.file("elsewhere"));
         fs::create_directory_symlink(dir.file("elsewhere"), root());
       },
       "remote cache dir is a symbolic link: " + root()},
      {"cache folder is a symbolic link",
       [this] {
         fs::create_directories(dir.file("elsewhere"));
         fs::create_directory(root());
         fs::permissions(root(), fs::perms(0700));
         fs::create_directory_symlink(dir.file("elsewhere"), cache());
       },
       "remote cache dir is a symbolic link: " + cache()},
      {"root writable by others",
       [this] {
         fs::create_directory(root());
         fs::permissions(root(), fs::perms(0777));
       },
       "remote cache dir is writable by other users: " + root()},
      {"cache folder writable by the group",
       [this] {
         fs::create_directories(cache());
         fs::permissions(root(), fs::perms(0700));
         fs::permissions(cache(), fs::perms(0770));
       },
       "remote cache dir is writable by other users: " + cache()},
      {"root is a file",
       [this] { vornix_test::write_file(root(), "x"); },
       "remote cache dir is not a folder: " + root()},
  };
  for (const Case& c : cases) {
    fs::remove_all(root());
    c.make();
    std::string err;
    EXPECT_FALSE(resolve(err)) << c.what;
    EXPECT_EQ(err, c.want) << c.what;
  }
  EXPECT_EQ(hits.load(), 0);
  EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

TEST_F(PrivateCache, PlantedCacheFileIsNotRead) {
  std::string err;
  ASSERT_TRUE(resolve(err)) << err;
  fs::remove(cache_file());
  vornix_test::write_file(dir.file("planted.jsonl"), "{\"text\":\"planted\"}\n");
  fs::create_symlink(dir.file("planted.jsonl"), cache_file());
  EXPECT_FALSE(resolve(err));
  EXPECT_EQ(err, "remote cache file is not a regular file of this user: " + cache_file());
}

TEST_F(PrivateCache, FoldersAndFilesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  std::string err;
  ASSERT_TRUE(resolve(err)) << err;
  ASSERT_EQ(::chown(cache_file().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(resolve(err));
  EXPECT_EQ(err, "remote cache file is not a regular file of this user: " + cache_file());

  ASSERT_EQ(::chown(cache().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(resolve(err));
  EXPECT_EQ(err, "remote cache dir belongs to another user: " + cache());
  ASSERT_EQ(::chown(root().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(resolve(err));
  EXPECT_EQ(err, "remote cache dir belongs to another user: " + root());
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(PrivateCache, LocalInputsTouchNoCacheFolder) {
  vornix_test::write_file(root(), "not a folder");
  vornix_test::write_file(dir.file("local.jsonl"), body);
  std::vector<InputSource> sources;
  std::string err;
  ASSERT_TRUE(
      resolve_input_sources_private({dir.file("local.jsonl")}, "", "", cache(), sources, err))
      << err;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_FALSE(sources[0].is_remote);
}

TEST(UserTempCacheDir, OnePerUserInTheTemporaryFolder) {
  TempDir dir;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string path, err;
  const bool ok = user_temp_cache_dir(path, err);
  ::setenv("TMPDIR", dir.file("missing").c_str(), 1);
  std::string missing_path, missing_err;
  const bool missing_ok = user_temp_cache_dir(missing_path, missing_err);
  if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1);
  else ::unsetenv("TMPDIR");

  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(path, dir.file("vornix_cpp-" + std::to_string(::geteuid())) + "/remote_inputs");
  EXPECT_FALSE(fs::exists(dir.file("vornix_cpp-" + std::to_string(::geteuid()))));
  EXPECT_FALSE(missing_ok);
  // The standard library's own message; it does not name the folder.
  EXPECT_NE(missing_err.find("temp_directory_path"), std::string::npos) << missing_err;
}

}  // namespace
