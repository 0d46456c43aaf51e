// An input of a tokenization run (the tokenizer, the list, a corpus file)
// that comes to one file with a file the run keeps in its output folder
// would be removed, cut or rewritten by the run while it reads it: refused
// before any input is read, naming both, with every file as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix_test;

class InputOverOutput : public TokenizeJobTest {};

TEST_F(InputOverOutput, RefusedBeforeAnyInputIsReadWithTheFolderAsItWas) {
  const std::string input = tmp.file("in/a.jsonl");
  write_jsonl(input, {"the rain in north", "and then"});
  struct Case {
    const char* what;
    bool resume;
    void (*set)(vornix::tokenize::Args& a, const std::string& out, const std::string& tmp);
    const char* message;  // %o stands for out_dir, %t for the test folder
  };
  const std::vector<Case> cases = {
      {"a glob that takes in meta.json", true,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string&) {
         a.data_glob = out + "/*.json";
       },
       "data_glob reaches into out_dir: the pattern %o/*.json matches %o/meta.json; set out_dir "
       "outside the pattern's folder or narrow the pattern"},
      {"a shard as an input of a fresh run", false,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string&) {
         a.input_entries = {out + "/shards/train_000000.bin"};
       },
       "input_entries and out_dir/shards/train_000000.bin name the same file: "
       "%o/shards/train_000000.bin"},
      {"the completion list as the list file", true,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string&) {
         a.data_list = "file://" + out + "/cache/completed.list";
       },
       "data_list and out_dir/cache/completed.list name the same file: %o/cache/completed.list"},
      {"an input of the list", true,
       [](vornix::tokenize::Args& a, const std::string&, const std::string& t) {
         a.data_list = t + "/list.txt";
       },
       "an input in data_list and out_dir/meta.json name the same file: %t/./out/meta.json"},
      {"the lock file", true,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string&) {
         a.input_entries = {out + "/vornix.lock"};
       },
       "input_entries and out_dir/vornix.lock name the same file: %o/vornix.lock"},
      {"the tokenizer through a link", true,
       [](vornix::tokenize::Args& a, const std::string&, const std::string& t) {
         a.tokenizer_path = t + "/tok.json";
         a.input_entries = {t + "/in/a.jsonl"};
       },
       "tokenizer_path and out_dir/meta.json name the same file: %t/tok.json"},
      {"the settings file is meta.json", true,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string& t) {
         a.env_file = out + "/meta.json";
         a.input_entries = {t + "/in/a.jsonl"};
       },
       "env_file and out_dir/meta.json name the same file: %o/meta.json"},
      {"the settings file is the completion list", false,
       [](vornix::tokenize::Args& a, const std::string& out, const std::string& t) {
         a.env_file = out + "/cache/completed.list";
         a.input_entries = {t + "/in/a.jsonl"};
       },
       "env_file and out_dir/cache/completed.list name the same file: %o/cache/completed.list"},
  };
  args.input_entries = {input};
  const JobRun first = run_job(args);
  ASSERT_EQ(first.code, 0) << first.log;
  const std::string t = tmp.path().string();
  fs::create_symlink(out + "/meta.json", t + "/tok.json");
  write_file(t + "/list.txt", "in/a.jsonl\n./out/meta.json\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornix::tokenize::Args a = args;
    a.input_entries.clear();
    a.resume = c.resume;
    c.set(a, out, t);
    const auto before = snapshot(tmp.path());
    const JobRun run = run_job(a);
    EXPECT_EQ(run.code, 1);
    std::string message = c.message;
    for (size_t at; (at = message.find("%o")) != std::string::npos;) message.replace(at, 2, out);
    for (size_t at; (at = message.find("%t")) != std::string::npos;) message.replace(at, 2, t);
    EXPECT_EQ(run.log, message + "\n");  // nothing else: no warning, no banner
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// A refusal that the local list's own lines give comes before the web
// input beside them is downloaded: nothing is fetched, no cache is made.
TEST_F(InputOverOutput, ARefusalByAListedFileDownloadsNothing) {
  std::atomic<int> requests{0};
  vornix_test::HttpServer http;
  const std::string url =
      serve_counted(http, "/web.jsonl", "{\"text\": \"from the web\"}\n", requests);
  const std::string input = tmp.file("in/a.jsonl");
  write_jsonl(input, {"the rain in north", "and then"});
  args.input_entries = {input};
  const JobRun first = run_job(args);
  ASSERT_EQ(first.code, 0) << first.log;
  const std::string t = tmp.path().string();
  write_file(t + "/list.txt", url + "\nin/a.jsonl\nout/meta.json\n");
  vornix::tokenize::Args a = args;
  a.input_entries.clear();
  a.data_list = t + "/list.txt";
  const auto before = snapshot(tmp.path());
  const JobRun run = run_job(a);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "an input in data_list and out_dir/meta.json name the same file: " + t +
                         "/out/meta.json\n");
  EXPECT_EQ(requests.load(), 0);
  EXPECT_FALSE(fs::exists(out + "/cache/remote_inputs"));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// A glob whose walk would take in the files the run keeps in out_dir is
// refused before out_dir is made, saying so; one that cannot match them
// runs with out_dir below its folder.
TEST_F(InputOverOutput, AGlobThatReachesIntoOutDirIsRefusedBeforeAnythingIsMade) {
  const std::string t = tmp.path().string();
  write_jsonl(t + "/data/a.jsonl", {"the rain in north", "and then"});
  const char* reach = "data_glob reaches into out_dir: the pattern %t/data/%p matches %t/data/tokens/%n; "
                      "set out_dir outside the pattern's folder or narrow the pattern";
  const struct {
    const char* pattern;
    const char* reached;  // "" for a pattern that runs
  } cases[] = {{"*", "meta.json"},
               {"*.lock", "vornix.lock"},
               {"*/train_*", "shards/train_000000.bin"},
               {"*.list", "cache/completed.list"},
               {"*.jsonl", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    vornix::tokenize::Args a = args;
    a.data_glob = t + "/data/" + c.pattern;
    a.out_dir = t + "/data/tokens";
    const auto before = snapshot(tmp.path());
    const JobRun run = run_job(a);
    if (std::string(c.reached).empty()) {
      EXPECT_EQ(run.code, 0) << run.log;
      fs::remove_all(a.out_dir);
      continue;
    }
    std::string message = reach;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%t", t},
                                     {"%p", c.pattern}, {"%n", c.reached}}) {
      for (size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, 2, value);
    }
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.log, message + "\n");
    EXPECT_FALSE(fs::exists(a.out_dir));
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

}  // namespace
