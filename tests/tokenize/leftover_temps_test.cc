// A run killed while writing "meta.json" or restarting the completion list
// leaves the writer's temporary file in the output folder; the next
// successful run removes such leftovers, and nothing else.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix_test;

std::string temp_name(const std::string& target, pid_t pid, int n) {
  return target + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

class LeftoverTemps : public TokenizeJobTest {};

TEST_F(LeftoverTemps, ASuccessfulRunRemovesLeftoversOfMetaAndTheList) {
  const std::string input = tmp.file("in/a.jsonl");
  write_jsonl(input, {"the rain in north", "and then"});
  args.input_entries = {input};
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // The job holds its output folder, so even a live process's temporary
  // there is a leftover.
  const std::vector<std::string> leftovers = {
      temp_name("meta.json", ended, 0), temp_name("meta.json", ::getppid(), 1),
      "cache/" + temp_name("completed.list", ended, 2)};
  const std::vector<std::string> look_alikes = {
      "meta.json.tmp", "meta.json.12.tmp", temp_name("notes.json", ended, 0),
      temp_name("meta.jsonx", ended, 0), "shards/" + temp_name("meta.json", ended, 0),
      "cache/completed.list.x.0.tmp", temp_name("completed.list", ended, 3),
      "cache/" + temp_name("completed.lists", ended, 0)};
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed run" : "fresh run");
    for (const std::string& name : leftovers) write_file(out + "/" + name, "stale");
    for (const std::string& name : look_alikes) write_file(out + "/" + name, "keep");
    args.resume = resume;
    const JobRun run = run_job(args);
    ASSERT_EQ(run.code, 0) << run.log;
    for (const std::string& name : leftovers) {
      EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
    }
    for (const std::string& name : look_alikes) {
      EXPECT_EQ(read_file(out + "/" + name), "keep") << name;
    }
  }
}

}  // namespace
