// The real tokenization job, run in a child process, is killed (SIGKILL)
// early, in the middle of a file, between files and again and again on what
// it has written, with one and with several file workers and with one large input encoded by four
// threads. After every kill the completion list covers a prefix of the
// shards exactly; a rerun with resume then ends with every input's ids once,
// as an uninterrupted run has them, and the same "meta.json".

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "tokenize/run_tokenize.h"
#include "tokenizer/file_write.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

// Tokens the completion list records so far (a torn last line records none).
uint64_t recorded_tokens(const std::string& out, uint64_t* records = nullptr) {
  std::error_code ec;
  const fs::path list = make_output_paths(out).completed_list;
  if (!fs::exists(list, ec)) return 0;
  const std::string text = read_file(list.string());
  uint64_t tokens = 0;
  uint64_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    std::string id;
    CompletionRecord record;
    if (parse_completion_record(text.substr(pos, end - pos), id, record)) {
      tokens += record.tokens;
      ++count;
    }
    pos = end + 1;
  }
  if (records != nullptr) *records = count;
  return tokens;
}

uint64_t ids_in_shards(const std::string& out) {
  std::error_code ec;
  uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(make_output_paths(out).shard_dir, ec)) {
    bytes += e.file_size(ec);
  }
  return bytes / 2;
}

// "meta.json" without the lines that differ between an uninterrupted and a
// resumed run of the same corpus.
std::string comparable_meta(const std::string& out) {
  std::string meta = read_file(out + "/meta.json");
  for (const char* key : {"\"created_at\"", "\"num_reused_files\""}) {
    const size_t at = meta.find(key);
    if (at != std::string::npos) meta.erase(at, meta.find('\n', at) + 1 - at);
  }
  return meta;
}

class JobKillResumeTest : public TokenizeJobTest {
 protected:
  void SetUp() override {
    TokenizeJobTest::SetUp();
    args.max_tokens_per_shard = 150000;
  }

  void add_input(const std::string& name, std::vector<std::string> texts) {
    const std::string path = tmp.file("in/" + name);
    write_jsonl(path, texts);
    args.input_entries.push_back(path);
    expected[path] = expected_file_ids(encoder, texts, -1, kEosId);
  }

  void several_inputs() {
    const size_t counts[] = {6000, 300, 9000, 0, 4000, 7000};
    for (size_t i = 0; i < 6; ++i) {
      add_input("part" + std::to_string(i) + ".jsonl", word_texts(100 + i, counts[i]));
    }
  }

  // The job in a child process, killed as soon as `kill_now` holds (polled)
  // or, when it never does, left to end. Returns true when it was killed.
  bool run_and_kill(const std::string& out, const std::function<bool()>& kill_now) {
    Args child_args = args;
    child_args.out_dir = out;
    const std::string log = tmp.file("child.log");
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      _exit(run_tokenize(child_args));
    }
    int status = 0;
    while (true) {
      if (kill_now()) {
        ::kill(pid, SIGKILL);
        break;
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  // After a kill: the records cover a prefix of the shards, and each
  // recorded input's ids there are its whole ids.
  void expect_consistent(const std::string& out, const std::string& when) {
    if (!fs::exists(make_output_paths(out).completed_list)) return;
    for (const auto& [id, ids] : ids_per_input(out, 2, /*tail_allowed=*/true)) {
      ASSERT_EQ(expected.count(id), 1u) << when << ": " << id;
      EXPECT_EQ(ids, expected.at(id)) << when << ": " << id;
    }
    // Only a finished corpus has one, and then a whole one.
    if (fs::exists(out + "/meta.json")) {
      EXPECT_EQ(comparable_meta(out), comparable_meta(reference())) << when;
    }
  }

  // An uninterrupted run's output folder, made on first use.
  std::string reference() {
    const std::string folder = tmp.file("reference");
    if (!fs::exists(folder + "/meta.json")) {
      Args reference_args = args;
      reference_args.out_dir = folder;
      EXPECT_EQ(run_job(reference_args).code, 0);
    }
    return folder;
  }

  // The resumed run ends as an uninterrupted one.
  void resume_and_expect_complete(const std::string& out, const std::string& when) {
    Args resume_args = args;
    resume_args.out_dir = out;
    const JobRun run = run_job(resume_args);
    ASSERT_EQ(run.code, 0) << when << "\n" << run.log;
    EXPECT_EQ(ids_per_input(out, 2), expected) << when;
    EXPECT_EQ(comparable_meta(out), comparable_meta(reference())) << when;
    // No temporary of a killed writer stays behind.
    for (const fs::path& folder : {fs::path(out), make_output_paths(out).cache_dir}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::string target;
        EXPECT_FALSE(parse_output_temp_name(entry.path().filename().string(), target))
            << when << ": " << entry.path();
      }
    }
  }

  std::map<std::string, std::vector<uint32_t>> expected;
};

TEST_F(JobKillResumeTest, OneWorkerKilledEarlyMidFileAndBetweenFiles) {
  several_inputs();
  args.threads = 1;  // one worker: its runs stream straight into the shards
  struct Point {
    const char* name;
    std::function<bool(const std::string& out)> now;
  };
  const Point points[] = {
      {"early", [](const std::string&) { return true; }},
      {"mid_first_file", [](const std::string& out) { return ids_in_shards(out) > 0; }},
      {"between_files",
       [](const std::string& out) {
         uint64_t records = 0;
         recorded_tokens(out, &records);
         return records >= 2;
       }},
      {"mid_later_file",
       [](const std::string& out) {
         uint64_t records = 0;
         const uint64_t recorded = recorded_tokens(out, &records);
         return records >= 3 && ids_in_shards(out) > recorded;
       }},
  };
  for (const Point& p : points) {
    const std::string folder = tmp.file(std::string("out_") + p.name);
    const bool killed = run_and_kill(folder, [&] { return p.now(folder); });
    EXPECT_TRUE(killed) << p.name << " came too late";
    if (std::string(p.name).rfind("mid", 0) == 0) {  // a torn tail for the resume to cut
      EXPECT_GT(ids_in_shards(folder), recorded_tokens(folder)) << p.name;
    }
    expect_consistent(folder, p.name);
    resume_and_expect_complete(folder, p.name);
  }
}

// Several workers commit whole files; each round's kill lands on what the
// job has written since the round began (its first shard bytes, a record, a
// commit under way after one), and the same folder is resumed after every
// one.
TEST_F(JobKillResumeTest, SeveralWorkersKilledAgainAndAgain) {
  several_inputs();
  args.threads = 3;
  args.max_memory_mb = 1;  // small runs: most files spill before they are committed
  struct Written {
    uint64_t records = 0;
    uint64_t recorded = 0;  // tokens the records cover
    uint64_t ids = 0;       // ids in the shards, a torn tail included
  };
  const auto written = [this] {
    Written w;
    w.recorded = recorded_tokens(out, &w.records);
    w.ids = ids_in_shards(out);
    return w;
  };
  struct Point {
    const char* name;
    std::function<bool(const Written& start, const Written& now)> due;
  };
  const Point points[] = {
      {"first shard bytes", [](const Written& start, const Written& now) { return now.ids > start.ids; }},
      {"a record", [](const Written& start, const Written& now) { return now.records > start.records; }},
      {"a commit after a record",
       [](const Written& start, const Written& now) {
         return now.records > start.records && now.ids > now.recorded;
       }},
      {"two records",
       [](const Written& start, const Written& now) { return now.records >= start.records + 2; }},
  };
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    const Point& point = points[round % 4];
    const Written start = written();
    const std::string when = std::string("round ") + std::to_string(round) + ": " + point.name;
    if (run_and_kill(out, [&] { return point.due(start, written()); })) {
      ++killed;
    } else {
      // Not killed: the point never came, for the job had finished.
      EXPECT_TRUE(fs::exists(out + "/meta.json")) << when;
    }
    expect_consistent(out, when);
  }
  EXPECT_GT(killed, 0);
  resume_and_expect_complete(out, "after the kills");
}

TEST_F(JobKillResumeTest, OneLargeInputOnFourEncodeThreadsKilledMidFile) {
  add_input("large.jsonl", word_texts(7, 30000));
  args.threads = 4;
  args.encode_batch_size = 64;
  const uint64_t total = expected.begin()->second.size();
  EXPECT_TRUE(run_and_kill(out, [&] { return ids_in_shards(out) > total / 3; }));
  expect_consistent(out, "mid-file");
  EXPECT_EQ(recorded_tokens(out), 0u);
  EXPECT_GT(ids_in_shards(out), total / 3);
  resume_and_expect_complete(out, "mid-file");
}

}  // namespace
