// A process that writes runs and records is killed (SIGKILL) at chosen and
// at random points; the next run with resume must end with exactly the ids
// of every input once, in the order of the completion list, and "meta.json"
// must be absent or whole at every moment.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_mini_job.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix_test;
using vornix::tokenize::make_output_paths;

// Runs the job in a child process; returns the wait status. The child ends
// with 0 on success, 1 on failure, or by its hook.
int run_in_child(const std::string& out, const std::vector<MiniFile>& files,
                 const MiniJobOptions& opt) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::string err;
    const bool ok = run_mini_job(out, files, opt, err);
    if (!ok) fprintf(stderr, "child job failed: %s\n", err.c_str());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void kill_self() { ::kill(::getpid(), SIGKILL); }

// What must hold after any kill: the list's records cover a prefix of the
// stream exactly, and a "meta.json" present is whole and matches the shards.
void expect_consistent(const std::string& out, const std::vector<MiniFile>& files,
                       const std::string& when) {
  const auto paths = make_output_paths(out);
  if (!fs::exists(paths.completed_list)) return;  // killed before the list existed
  const std::vector<uint32_t> recorded = recorded_stream(out, files);
  std::vector<uint32_t> stream = shard_stream(paths.shard_dir, 2);
  ASSERT_GE(stream.size(), recorded.size()) << when;
  stream.resize(recorded.size());
  EXPECT_EQ(stream, recorded) << when;
  if (fs::exists(paths.meta_json)) {
    const std::string meta = read_file(paths.meta_json.string());
    ASSERT_GE(meta.size(), 2u) << when;
    EXPECT_EQ(meta.substr(meta.size() - 2), "}\n") << when;
    EXPECT_NE(meta.find("\"total_tokens\": " + std::to_string(recorded.size()) + ",\n"),
              std::string::npos)
        << when;
  }
}

// The end state: every input exactly once, its ids whole, in list order.
void expect_complete(const std::string& out, const std::vector<MiniFile>& files) {
  size_t recorded_files = 0;
  const std::vector<uint32_t> recorded = recorded_stream(out, files, &recorded_files);
  EXPECT_EQ(recorded_files, files.size());
  EXPECT_EQ(shard_stream(make_output_paths(out).shard_dir, 2), recorded);
  size_t total = 0;
  for (const MiniFile& f : files) total += f.ids.size();
  EXPECT_EQ(recorded.size(), total);
  EXPECT_TRUE(fs::exists(make_output_paths(out).meta_json));
}

struct KillCase {
  const char* name;
  uint64_t workers;
  bool direct;
  uint64_t file;  // file whose point ends the process
  MiniPoint point;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillAtPoint : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillAtPoint, ResumeEndsWithEveryInputOnce) {
  const KillCase& c = GetParam();
  TempDir tmp;
  const std::string out = (tmp.path() / "out").string();
  const std::vector<MiniFile> files = mini_files({40, 130, 0, 95, 260, 18, 77, 150});
  MiniJobOptions opt;
  opt.file_workers = c.workers;
  opt.direct = c.direct;
  opt.hook = [&](uint64_t file, MiniPoint point) {
    if (file == c.file && point == c.point) kill_self();
  };
  const int status = run_in_child(out, files, opt);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  expect_consistent(out, files, c.name);

  opt.hook = nullptr;
  std::string err;
  ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err;
  expect_complete(out, files);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillAtPoint,
    ::testing::Values(KillCase{"buffered_mid_run", 3, false, 4, MiniPoint::kMidRun},
                      KillCase{"buffered_between_sync_and_record", 3, false, 4,
                               MiniPoint::kBeforeRecord},
                      KillCase{"buffered_after_record", 3, false, 4, MiniPoint::kAfterRecord},
                      KillCase{"buffered_before_meta", 3, false, 0, MiniPoint::kBeforeMeta},
                      KillCase{"direct_mid_run", 1, true, 4, MiniPoint::kMidRun},
                      KillCase{"direct_between_sync_and_record", 1, true, 4,
                               MiniPoint::kBeforeRecord},
                      KillCase{"direct_after_record", 1, true, 1, MiniPoint::kAfterRecord},
                      KillCase{"first_file_mid_run", 1, true, 0, MiniPoint::kMidRun}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Kills at the k-th thing the job writes (a run half written, a run in the
// shards before its record, a record, the end), k drawn anew each round,
// while several workers commit at once, so that the others are anywhere in
// their files; a resume after each. Every state between must be consistent
// and the last run complete.
TEST(KillAtRandom, ManyWorkersSurviveRepeatedKills) {
  TempDir tmp;
  std::vector<uint32_t> counts;
  std::mt19937 rng(20240611);
  for (int i = 0; i < 48; ++i) counts.push_back(rng() % 900);
  const std::vector<MiniFile> files = mini_files(counts);
  MiniJobOptions opt;
  opt.file_workers = 4;
  opt.memory_bytes = 256;
  opt.max_tokens_per_shard = 333;

  const std::string out = (tmp.path() / "out").string();
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // Each file writes at least twice (before and after its record), so
    // ten rounds of at most 8 writes each never reach the end of the job.
    const uint64_t kill_at = 1 + rng() % 8;
    std::atomic<uint64_t> writes{0};
    MiniJobOptions killing = opt;
    killing.hook = [&](uint64_t, MiniPoint) {
      if (writes.fetch_add(1) + 1 == kill_at) kill_self();
    };
    const int status = run_in_child(out, files, killing);
    const std::string when = "round " + std::to_string(round) + ", write " + std::to_string(kill_at);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when << ": status " << status;
    expect_consistent(out, files, when);
  }
  std::string err;
  ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err;
  expect_complete(out, files);
}

}  // namespace
