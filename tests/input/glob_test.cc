// Pattern matching, the tree walk and the suffix fallback.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/glob.h"
#include "support/cwd_guard.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using vornix_test::CwdGuard;
using vornix_test::TempDir;
using vornix_test::write_file;

Paths glob(const std::string& pattern) {
  Paths paths = {"stale"};
  std::string err;
  EXPECT_TRUE(glob_files(pattern, paths, err)) << pattern << ": " << err;
  return paths;
}

Paths expand(const std::string& pattern) {
  Paths paths = {"stale"};
  std::string err;
  EXPECT_TRUE(expand_data_glob(pattern, paths, err)) << pattern << ": " << err;
  return paths;
}

TEST(Glob, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},
      {"a?c", "ac", false},
      {"data/*.jsonl", "data/sub/x.jsonl", true},
      {"data/*.jsonl", "data/x.jsonl.gz", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxbxxa", false},
      {"Data/*", "data/x", false},
      {"*.jsonl", "x.jsonl.jsonl", true},
      // A "*" in the name must not use up the pattern's star.
      {"d/*a.jsonl", "d/*ba.jsonl", true},
      {"a**", "a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
  EXPECT_EQ(to_forward_slashes("a\\b\\\\c/d"), "a/b//c/d");
}

TEST(Glob, WalksTheTreeAndSortsBytewise) {
  TempDir dir;
  for (const char* name : {"data/a.jsonl", "data/b.jsonl", "data/A.jsonl", "data/.hidden.jsonl",
                           "data/sub/deep/x.jsonl", "data/notes.txt", "data/c.json", "train1.jsonl",
                           "train2.jsonl", "outside/o.jsonl"}) {
    write_file(dir.file(name), "{}\n");
  }
  fs::create_symlink("a.jsonl", dir.path() / "data/link.jsonl");
  fs::create_symlink("missing.jsonl", dir.path() / "data/broken.jsonl");
  fs::create_symlink(dir.path() / "outside", dir.path() / "data/linked-folder");
  CwdGuard cwd(dir.path());

  const std::vector<std::pair<std::string, Paths>> cases = {
      {"data/*.jsonl",
       {"data/.hidden.jsonl", "data/A.jsonl", "data/a.jsonl", "data/b.jsonl", "data/link.jsonl",
        "data/sub/deep/x.jsonl"}},
      {"train*.jsonl", {"./train1.jsonl", "./train2.jsonl"}},
      {"./train?.jsonl", {"./train1.jsonl", "./train2.jsonl"}},
      {"data\\*.json", {"data/c.json"}},
      {"*.txt", {"./data/notes.txt"}},
      {dir.file("data/sub/*"), {dir.file("data/sub/deep/x.jsonl")}},
      {"data", {"data"}},
      {"data\\a.jsonl", {}},
      {"nothing.jsonl", {}},
      {"", {}},
      {"/*.jsonl", {}},
      {"missing/*.jsonl", {}},
      {"train1.jsonl/*", {}},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(glob(pattern), want) << pattern;
}

TEST(Glob, SuffixFallback) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  write_file("data/train.jsonl", "");
  EXPECT_EQ(expand("data/train.json"), Paths{"data/train.jsonl"});
  write_file("data/train.jsonl.gz", "");
  write_file("data/train.json.gz", "");
  EXPECT_EQ(expand("data/train.json"),
            (Paths{"data/train.json.gz", "data/train.jsonl", "data/train.jsonl.gz"}));
  // A direct match wins over the fallback.
  EXPECT_EQ(expand("data/train.jsonl"), Paths{"data/train.jsonl"});

  write_file("corpus.parquet", "");
  EXPECT_EQ(expand("corpus"), Paths{"corpus.parquet"});

  write_file("json/a.json", "");
  write_file("json/b.json", "");
  EXPECT_EQ(expand("json/*.jsonl"), (Paths{"json/a.json", "json/b.json"}));

  // The suffix test is case-sensitive: ".JSONL" gets the suffixes appended.
  write_file("upper/X.JSONL.json", "");
  write_file("upper/X.json", "");
  EXPECT_EQ(expand("upper/X.JSONL"), Paths{"upper/X.JSONL.json"});

  EXPECT_EQ(expand("data/none.json"), Paths{});
}

// A folder the walk cannot open ends the expansion with an error instead of
// a silently shorter list. As root, the check runs in a child that gives up
// its rights, since root may open any folder.
TEST(Glob, UnreadableFolderIsAnError) {
  TempDir dir;
  write_file(dir.file("data/a.jsonl"), "");
  write_file(dir.file("data/locked/b.jsonl"), "");
  fs::permissions(dir.path() / "data/locked", fs::perms::owner_all, fs::perm_options::replace);
  const std::string want =
      "failed to list folder: " + dir.file("data/locked") + " (Permission denied)";

  auto check = [&]() -> int {
    Paths paths;
    std::string err;
    if (glob_files(dir.file("data/*.jsonl"), paths, err)) return 1;
    if (err != want || !paths.empty()) return 2;
    if (expand_data_glob(dir.file("data/*.json"), paths, err)) return 3;
    return err == want ? 0 : 4;
  };
  if (::geteuid() != 0) {
    fs::permissions(dir.path() / "data/locked", fs::perms::none, fs::perm_options::replace);
    EXPECT_EQ(check(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file not made yet is found by a pattern exactly when the walk, once the
// file is there, would yield it: below the root (through a link to the
// root too), spelled from the root as the pattern has it.
TEST(Glob, WouldFindAFileNotMadeYet) {
  TempDir dir;
  const std::string d = dir.path().string();
  fs::create_directories(d + "/data");
  fs::create_directory_symlink(d + "/data", d + "/link");
  CwdGuard cwd(dir.path());
  const struct {
    const char* pattern;
    std::string path;
    bool found;
  } cases[] = {
      {"data/*", d + "/data/tokens/meta.json", true},
      {"data/*.json", "./data/tokens/meta.json", true},
      {"data/*.jsonl", d + "/data/tokens/meta.json", false},
      {"link/*/meta.json", d + "/data/tokens/meta.json", true},
      {"*/tokens/*.lock", "data/tokens/vornix.lock", true},
      {"data/*", d + "/elsewhere/meta.json", false},
      {"data/tokens/meta.json", "data/tokens/meta.json", false},  // no wildcard
      {"data/t*", d + "/data", false},                            // the root itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_would_find(c.pattern, c.path), c.found) << c.pattern << " " << c.path;
  }
}

// A walk that runs out of file handles (a deep tree under a low limit on
// open files, as `ulimit -n` sets) says so, naming the folder it could not
// open. The limit is set in a child.
TEST(Glob, FolderThatCannotBeOpenedForWantOfHandlesSaysWhy) {
  TempDir dir;
  fs::path deepest = dir.path() / "data";
  for (int depth = 0; depth < 64; ++depth) deepest /= "d";
  fs::create_directories(deepest);
  write_file((deepest / "a.jsonl").string(), "");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Handles the child inherited are closed, so the limit leaves three.
    ::close_range(3, ~0U, 0);
    const rlimit limit{6, 6};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(9);
    Paths paths;
    std::string err;
    if (glob_files(dir.file("data/*.jsonl"), paths, err)) ::_exit(1);
    const bool named = err.starts_with("failed to list folder: " + dir.file("data/d/")) &&
                       err.ends_with(" (Too many open files)");
    ::_exit(named ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
