// Resolution of local inputs: entries, list files, file URLs and data globs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/input_sources.h"
#include "input/list_file.h"
#include "support/cwd_guard.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using vornix_test::CwdGuard;
using vornix_test::TempDir;
using vornix_test::write_file;

// Scheme and the "localhost" host match in any case, a drive letter loses its leading slash, "%xx"
// is decoded with either case of hex digit and "+" becomes a space. A "%" without two hex digits
// after it stays as written. A host other than localhost is kept as the first part of the path.
TEST(InputSourcesEntries, FileUrlsAndKeys) {
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"file:///d/a.jsonl", "/d/a.jsonl"},
      {"FILE://LocalHost/d/a.jsonl", "/d/a.jsonl"},
      {"file:///C:/d/a.jsonl", "C:/d/a.jsonl"},
      {"file:///d/my%20file+1.jsonl", "/d/my file 1.jsonl"},
      {"file:///d/100%.jsonl", "/d/100%.jsonl"},
      {"file:///d/%4a%4B%zz%4", "/d/JK%zz%4"},
      {"file://server/x", "server/x"},
  };
  for (const auto& [url, want] : paths) EXPECT_EQ(file_url_to_path(url), want) << url;

  for (const char* local : {"file:///d/a", "file://localhost/d", "file://LOCALHOST/d", "file://"}) {
    EXPECT_TRUE(file_url_host_is_local(local)) << local;
  }
  for (const char* remote : {"file://server/x", "file://a.jsonl", "file://localhost.evil/x"}) {
    EXPECT_FALSE(file_url_host_is_local(remote)) << remote;
  }

  // Keys decode file URLs and turn backslashes into slashes, but ".." is left unresolved and case
  // is unchanged.
  EXPECT_EQ(normalize_input_id("file:///d/a%20b.jsonl"), "/d/a b.jsonl");
  EXPECT_EQ(normalize_input_id("data\\x\\..\\A.jsonl"), "data/x/../A.jsonl");
  EXPECT_EQ(normalize_input_id("https://h/a\\b"), "https://h/a/b");

  EXPECT_TRUE(is_remote_http_url("HTTPS://h"));
  EXPECT_TRUE(is_file_url("File://"));
  // "file:" needs both slashes, and only http, https and file count as schemes here.
  EXPECT_FALSE(is_file_url("file:/x"));
  EXPECT_TRUE(has_url_scheme("http://h"));
  EXPECT_FALSE(has_url_scheme("ftp://h"));
}

TEST(InputSourcesEntries, ListFileLines) {
  // Lines are trimmed, blank lines and lines starting with "#" are dropped, and a "#" later in a
  // line stays part of the entry. A byte-order mark is kept as part of the entry, at the start
  // too, as the next check shows.
  EXPECT_EQ(split_list_entries("# head\n\n  b.jsonl  \r\n\t\v\f\r\n#x\na.jsonl # note\r\n\xEF\xBB\xBFlast"),
            (Strings{"b.jsonl", "a.jsonl # note", "\xEF\xBB\xBFlast"}));
  // "a\r\r\n" gives "a" because trimming removes the extra CR, while the lone CR in "b\rc" does
  // not end a line.
  EXPECT_EQ(split_list_entries("\xEF\xBB\xBF" "a\r\r\nb\rc"), (Strings{"\xEF\xBB\xBF" "a", "b\rc"}));
  EXPECT_EQ(split_list_entries(""), Strings{});

  // A path is absolute with a leading slash or backslash, a letter drive followed by a slash, or
  // an http or file URL. "C:" alone, a digit drive and other schemes are relative.
  for (const char* absolute : {"/a", "\\a", "C:/a", "c:\\a", "http://h/a", "file:///a"}) {
    EXPECT_TRUE(is_absolute_list_entry(absolute)) << absolute;
  }
  for (const char* relative : {"a", "C:", "1:/a", "./a", "../a", "ftp://h/a"}) {
    EXPECT_FALSE(is_absolute_list_entry(relative)) << relative;
  }

  // The base ends at the last "/", even one inside the query. A URL with no slash after its host
  // gets "/" after the host, and a query there is dropped.
  EXPECT_EQ(list_url_base("https://h/d/list.txt"), "https://h/d/");
  EXPECT_EQ(list_url_base("https://h/d/list?x=a/b"), "https://h/d/list?x=a/");
  EXPECT_EQ(list_url_base("https://h"), "https://h/");
  EXPECT_EQ(list_url_base("https://h?list"), "https://h/");
}

// Every case runs in a fresh current folder D holding the same files.
class InputSources : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jsonl", "b.jsonl", "my file 1.jsonl", "100%.jsonl", "folder/keep",
                             "shards/s2.jsonl", "shards/s1.jsonl", "shards/deep/s3.jsonl",
                             "lists/b.jsonl", "lists/x.jsonl", "lists/shards/t1.jsonl"}) {
      write_file(dir.file(name), "{\"text\":\"x\"}\n");
    }
    write_file(dir.file("lists/l.txt"), "# header\n\n  b.jsonl  \r\n\tshards/*.jsonl\r\nx.json\n" +
                                            dir.file("a.jsonl") + "\n");
    write_file(dir.file("lists/comments.txt"), "# only\n\n   \r\n#x");
    write_file(dir.file("lists/note.txt"), "a.jsonl # note\n");
    // The explicit lengths, 12 and 25, keep the NUL bytes that a C string would stop at.
    write_file(dir.file("lists/nul-line.txt"), std::string("b.jsonl\n\0\0\0\n", 12));
    write_file(dir.file("lists/nul-inside.txt"), std::string("x.jsonl\n\nb.jsonl\0x.jsonl\n", 25));
    // The FIFO stands where an input or list file is expected, so the regular-file checks can be
    // exercised.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jsonl").c_str(), 0600), 0);
    // A list one byte beyond the bound, as a sparse file.
    write_file(dir.file("lists/huge.txt"), "");
    // truncate grows the empty file to kMostListFileBytes + 1 without writing data, which gives
    // the "larger than 64 MiB" case.
    ASSERT_EQ(::truncate(dir.file("lists/huge.txt").c_str(), kMostListFileBytes + 1), 0);
  }

  std::string d(const std::string& name) const { return dir.file(name); }
  // The cache folder is never created by these cases, and the table test checks that at its end.
  std::string cache() const { return dir.file("cache"); }

  TempDir dir;
};

TEST_F(InputSources, ResolvesAsATable) {
  CwdGuard cwd(dir.path());
  struct Case {
    std::string what;
    Strings entries;
    std::string glob;
    std::string list;
    Strings ids;         // expected on success
    std::string error;   // expected on failure
  };
  const Strings from_list = {d("lists/b.jsonl"), d("lists/shards/t1.jsonl"), d("lists/x.jsonl"),
                             d("a.jsonl")};
  // Entries take precedence over the glob and the list, so the missing list in "entries win" is
  // never opened. "duplicates by key" keeps only the first of three spellings of b.jsonl.
  const std::vector<Case> cases = {
      {"nothing set", {}, "", "", {}, ""},
      {"entries in order", {"b.jsonl", "a.jsonl"}, "", "", {"b.jsonl", "a.jsonl"}, ""},
      {"entries win", {"a.jsonl"}, "shards/*.jsonl", "lists/missing.txt", {"a.jsonl"}, ""},
      {"duplicates by key",
       {"b.jsonl", "file://" + d("b.jsonl"), d("b.jsonl")},
       "", "", {"b.jsonl"}, ""},
      {"file URLs", {"file://" + d("my%20file+1.jsonl"), "file://localhost" + d("100%.jsonl")},
       "", "", {"file://" + d("my%20file+1.jsonl"), "file://localhost" + d("100%.jsonl")}, ""},
      {"entries are not globbed", {"*.jsonl"}, "", "", {}, "input does not exist: *.jsonl"},
      {"a home folder not expanded", {"~/a.jsonl"}, "", "", {},
       "input does not exist: ~/a.jsonl (\"~\" is not expanded to the home folder here: "
       "write the folder's path out)"},
      {"a list in a home folder", {}, "", "~/l.txt", {},
       "failed to open list file: ~/l.txt (No such file or directory) (\"~\" is not expanded to "
       "the home folder here: write the folder's path out)"},
      {"a folder", {"folder"}, "", "", {},
       "input is a folder, not a file (name its files or a glob pattern): folder"},
      {"a named pipe", {"pipe.jsonl"}, "", "", {}, "input is not a regular file: pipe.jsonl"},
      {"a device", {"/dev/null"}, "", "", {}, "input is not a regular file: /dev/null"},
      {"a pipe by file URL", {"file://" + d("pipe.jsonl")}, "", "", {},
       "input is not a regular file: " + d("pipe.jsonl")},
      {"file URL of another host", {"file://server/x.jsonl"}, "", "", {},
       "file URL names another host: file://server/x.jsonl"},
      {"list", {}, "", d("lists/l.txt"), from_list, ""},
      {"relative list", {}, "", "lists/l.txt", from_list, ""},
      {"list by file URL", {}, "", "file://" + d("lists/l.txt"), from_list, ""},
      {"list of comments", {}, "", "lists/comments.txt", {},
       "no inputs found from data list: lists/comments.txt"},
      {"missing list", {}, "", "lists/missing.txt", {},
       "failed to open list file: lists/missing.txt (No such file or directory)"},
      // A FIFO would block the job and a device need never end: only a
      // regular file of bounded size is read.
      {"list is a FIFO", {}, "", "pipe.jsonl", {}, "failed to open list file: pipe.jsonl (not a regular file)"},
      {"list is a device", {}, "", "/dev/zero", {}, "failed to open list file: /dev/zero (not a regular file)"},
      {"list is a folder", {}, "", "lists", {}, "failed to open list file: lists (not a regular file)"},
      {"list beyond the bound", {}, "", "lists/huge.txt", {},
       "failed to open list file: lists/huge.txt (larger than 64 MiB)"},
      // A path cannot hold a NUL byte: read as an entry, the name would end
      // at it and another file be read.
      {"list with a line of NUL bytes", {}, "", "lists/nul-line.txt", {},
       "failed to read list file: lists/nul-line.txt (NUL byte on line 2)"},
      {"list with a NUL byte in an entry", {}, "", "lists/nul-inside.txt", {},
       "failed to read list file: lists/nul-inside.txt (NUL byte on line 3)"},
      {"list on another host", {}, "", "file://server/l.txt", {},
       "file URL names another host: file://server/l.txt"},
      {"no inline comments", {}, "", "lists/note.txt", {},
       "input does not exist: " + d("lists/a.jsonl # note")},
      {"glob", {}, "shards/*.jsonl", "", {"shards/deep/s3.jsonl", "shards/s1.jsonl", "shards/s2.jsonl"}, ""},
      {"glob without match", {}, "nomatch/*.jsonl", "", {}, ""},
      {"glob suffix fallback", {}, "a.json", "", {"a.jsonl"}, ""},
  };
  for (const Case& c : cases) {
    // The vector starts with one stale element and err holds "old". A success must replace the
    // vector, or ids would not match; a failure must overwrite err.
    std::vector<InputSource> sources(1);
    std::string err = "old";
    const bool ok = resolve_input_sources(c.entries, c.glob, c.list, cache(), sources, err);
    if (!c.error.empty()) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(err, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << ": " << err;
    Strings ids;
    for (const InputSource& s : sources) {
      ids.push_back(s.id);
      EXPECT_FALSE(s.is_remote) << c.what;
      // A file URL's local path is its decoded path, and any other local input's path is its id.
      EXPECT_EQ(s.key, normalize_input_id(s.id)) << c.what;
      EXPECT_EQ(s.local_path, is_file_url(s.id) ? file_url_to_path(s.id) : s.id) << c.what;
    }
    EXPECT_EQ(ids, c.ids) << c.what;
  }
  // Local inputs never touch the download cache.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(InputSources, RecordsSizeAndTimeOfTheFileRead) {
  write_file(d("sized.jsonl"), std::string(1234, 'x'));
  fs::create_symlink(d("sized.jsonl"), d("link.jsonl"));
  std::vector<InputSource> sources;
  std::string err;
  // The link keeps the name it was given, but its size and time come from the file it leads to.
  ASSERT_TRUE(resolve_input_sources({"file://" + d("link.jsonl")}, "", "", cache(), sources, err)) << err;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].local_path, d("link.jsonl"));
  EXPECT_EQ(sources[0].size, 1234u);
  EXPECT_EQ(sources[0].mtime, fs::last_write_time(d("sized.jsonl")).time_since_epoch().count());

  uint64_t size = 0;
  int64_t mtime = 0;
  // stat_input_file fails for a folder and for a missing path.
  EXPECT_FALSE(stat_input_file(d("folder"), size, mtime));
  EXPECT_FALSE(stat_input_file(d("missing"), size, mtime));
}

// One file named under several spellings (relative, with "./" or "..",
// absolute, as a file URL, through a link or a hard link) is read once, by
// its first spelling; standard error names each spelling dropped and the
// one kept.
TEST_F(InputSources, OneFileUnderSeveralSpellingsIsReadOnce) {
  CwdGuard cwd(dir.path());
  fs::create_symlink(d("a.jsonl"), d("link.jsonl"));
  fs::create_hard_link(d("a.jsonl"), d("hard.jsonl"));
  // The list sits in D, so its lines become paths under D. "./b.jsonl" is kept as written after
  // the folder, and the absolute b that follows is dropped as its twin.
  write_file(d("list.txt"), "a.jsonl\n./b.jsonl\n" + d("b.jsonl") + "\n");
  struct Case {
    std::string what;
    Strings entries;
    std::string glob;
    std::string list;
    Strings ids;
    Strings dropped;  // each as "<dropped> for <kept>"
  } cases[] = {
      {"entries",
       {"a.jsonl", "./a.jsonl", "b.jsonl", d("a.jsonl"), "lists/../a.jsonl",
        "file://" + d("b.jsonl"), "link.jsonl", "hard.jsonl"},
       "", "", {"a.jsonl", "b.jsonl"},
       {"./a.jsonl for a.jsonl", d("a.jsonl") + " for a.jsonl", "lists/../a.jsonl for a.jsonl",
        "file://" + d("b.jsonl") + " for b.jsonl", "link.jsonl for a.jsonl",
        "hard.jsonl for a.jsonl"}},
      {"list lines", {}, "", "list.txt", {d("a.jsonl"), d("./b.jsonl")},
       {d("b.jsonl") + " for " + d("./b.jsonl")}},
      {"a glob over links", {}, "*.jsonl", "", {"./100%.jsonl", "./a.jsonl", "./b.jsonl",
        "./lists/b.jsonl", "./lists/shards/t1.jsonl", "./lists/x.jsonl", "./my file 1.jsonl",
        "./shards/deep/s3.jsonl", "./shards/s1.jsonl", "./shards/s2.jsonl"},
       {"./hard.jsonl for ./a.jsonl", "./link.jsonl for ./a.jsonl"}},
      {"no twins", {"b.jsonl", "a.jsonl"}, "", "", {"b.jsonl", "a.jsonl"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<InputSource> sources;
    std::string err;
    // Only the resolution's own output is captured, so each case's warnings are compared alone.
    testing::internal::CaptureStderr();
    const bool ok = resolve_input_sources(c.entries, c.glob, c.list, cache(), sources, err);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << c.what << ": " << err;
    Strings ids;
    for (const InputSource& s : sources) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.what;
    std::string want;
    // Each "dropped for kept" pair becomes the one warning line expected for it, in the same
    // order. In the glob case, hard.jsonl and link.jsonl are dropped for "./a.jsonl" because the
    // bytewise sort puts a.jsonl before them.
    for (const std::string& pair : c.dropped) {
      const size_t at = pair.find(" for ");
      const std::string kept = pair.substr(at + 5);
      want += "warning: input " + pair.substr(0, at) + " is the file that " + kept +
              " names: read once, as " + kept + "\n";
    }
    EXPECT_EQ(said, want) << c.what;
  }
}

// An empty result names the glob that was searched. When that glob starts with "~", the note that
// the home folder is not expanded is added.
TEST(NoInputFilesMessage, SaysWhatWasSearched) {
  EXPECT_EQ(no_input_files_message({}, "data/*.jsonl", ""),
            "No files matched input settings: no file matches the glob pattern data/*.jsonl");
  EXPECT_EQ(no_input_files_message({}, "~/data/*.jsonl", ""),
            "No files matched input settings: no file matches the glob pattern ~/data/*.jsonl "
            "(\"~\" is not expanded to the home folder here: write the folder's path out)");
}

}  // namespace
