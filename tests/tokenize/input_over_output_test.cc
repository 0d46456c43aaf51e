// An input of a tokenization run (the tokenizer, the list, a corpus file)
// that comes to one file with a file the run keeps in its output folder
// would be removed, cut or rewritten by the run while it reads it: refused
// before any input is read, naming both, with every file as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
       "data_glob and out_dir/meta.json name the same file: %o/meta.json"},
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

}  // namespace
