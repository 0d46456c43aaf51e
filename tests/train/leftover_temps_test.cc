// A run killed while writing "tokenizer.json", "vocab.json" or "merges.txt"
// leaves the writer's temporary file beside it; a later successful run
// removes such leftovers of the files it writes, and nothing else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/train_run.h"
#include "tokenizer/file_write.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::names_in;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_file;

std::string temp_name(const std::string& target, pid_t pid, int n) {
  return target + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

TEST(LeftoverTemps, ASuccessfulRunRemovesWhatKilledWritersOfItsOutputsLeft) {
  TrainFolder run;
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there", "world"})};
  // A writer of tokenizer.json killed before its commit.
  const pid_t killed = ::fork();
  if (killed == 0) {
    OutputFile out;
    if (out.open(run.config.output_json)) {
      out.write(std::string(2 << 20, 'p'));
      ::kill(::getpid(), SIGKILL);
    }
    ::_exit(1);
  }
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  write_file(run.dir.file(temp_name("vocab.json", killed, 4)), "stale");
  write_file(run.dir.file(temp_name("merges.txt", killed, 5)), "stale");
  const std::vector<std::string> look_alikes = {
      "tokenizer.json.tmp", "tokenizer.json." + std::to_string(killed) + ".tmp",
      temp_name("notes.json", killed, 0), temp_name("tokenizer.json", ::getppid(), 0),
      temp_name("vocab.jsonl", killed, 0)};
  for (const std::string& name : look_alikes) write_file(run.dir.file(name), "keep");
  const size_t before = names_in(run.dir).size();
  ASSERT_EQ(before, look_alikes.size() + 4);  // the input and three leftovers

  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  std::vector<std::string> expected = look_alikes;
  for (const char* name : {"a.jsonl", "chunks", "tokenizer.json", "vocab.json", "merges.txt"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(run.dir), expected);
}

}  // namespace
