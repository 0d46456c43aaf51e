// Resuming an interrupted training run. A job started as a child process is
// killed with SIGKILL at several points of its counting phase; the rerun with
// `resume` must write tokenizer files byte-identical to an uninterrupted
// run's. A resume over changed inputs or settings must refuse instead of
// mixing two runs' counts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/corpus_sample.h"
#include "support/train_run.h"
#include "train/chunk_names.h"
#include "train/train_job.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_corpus_samples;

// Starts the job in a child process whose standard error goes to `log`.
pid_t start_job(const Config& config, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    ::_exit(run_train(config));
  }
  return pid;
}

// Waits for the child; its exit code, or 128 + the signal that ended it.
int wait_job(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

uint64_t chunk_files_in(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t id = 0;
    if (parse_chunk_file_name(it->path().filename().string(), id)) ++n;
  }
  return n;
}

// A run over a few megabytes of real text in two inputs, cut into many small
// batches so the counting phase lasts long enough to be interrupted.
struct SampleRun : TrainFolder {
  bool have_corpus = false;

  SampleRun() {
    config.input_entries = write_corpus_samples(dir.path(), 1200000, 400000, 5);
    have_corpus = !config.input_entries.empty();
    config.threads = 2;
    config.records_per_chunk = 12;
    config.vocab_size = 600;
  }

  // The same settings with chunks and outputs in `name` inside this folder.
  Config in(const std::string& name) const {
    Config c = config;
    c.chunk_dir = dir.file(name + "/chunks");
    c.output_json = dir.file(name + "/tokenizer.json");
    c.output_vocab = dir.file(name + "/vocab.json");
    c.output_merges = dir.file(name + "/merges.txt");
    fs::create_directories(dir.file(name));
    return c;
  }
};

void expect_same_outputs(const Config& a, const Config& b, const std::string& what) {
  EXPECT_EQ(read_file(a.output_json), read_file(b.output_json)) << what;
  EXPECT_EQ(read_file(a.output_vocab), read_file(b.output_vocab)) << what;
  EXPECT_EQ(read_file(a.output_merges), read_file(b.output_merges)) << what;
}

TEST(TrainResume, KilledWhileCountingResumesToTheSameFiles) {
  SampleRun run;
  if (!run.have_corpus) GTEST_SKIP() << "no corpus (set VORNIX_CORPUS)";
  const Config reference = run.in("reference");
  ASSERT_EQ(wait_job(start_job(reference, run.dir.file("reference.log"))), 0)
      << read_file(run.dir.file("reference.log"));
  const uint64_t chunks = chunk_files_in(reference.chunk_dir);
  ASSERT_GE(chunks, 40u);

  struct Point {
    const char* name;
    std::function<bool(const Config&)> reached;
  } points[] = {
      {"manifest written", [](const Config& c) { return fs::exists(chunk_manifest_path(c.chunk_dir)); }},
      {"first chunk", [](const Config& c) { return chunk_files_in(c.chunk_dir) >= 1; }},
      {"half the chunks", [&](const Config& c) { return chunk_files_in(c.chunk_dir) >= chunks / 2; }},
      {"before the merge", [&](const Config& c) { return chunk_files_in(c.chunk_dir) >= chunks; }},
  };
  for (const Point& point : points) {
    const Config killed = run.in(point.name);
    const std::string log = run.dir.file(std::string(point.name) + ".log");
    const pid_t pid = start_job(killed, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!point.reached(killed) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    const int rc = wait_job(pid);
    if (rc != 128 + SIGKILL) {
      ADD_FAILURE() << point.name << ": the job was not killed midway (" << rc << ")\n" << read_file(log);
      continue;
    }
    EXPECT_FALSE(fs::exists(killed.output_json)) << point.name;
    const uint64_t left = chunk_files_in(killed.chunk_dir);

    const std::string resume_log = log + ".resume";
    ASSERT_EQ(wait_job(start_job(killed, resume_log)), 0) << point.name << "\n" << read_file(resume_log);
    expect_same_outputs(reference, killed, point.name);
    const std::string printed = read_file(resume_log);
    if (left > 0) {
      EXPECT_NE(printed.find("Resumed chunks: "), std::string::npos) << point.name << "\n" << printed;
    }
    EXPECT_EQ(chunk_files_in(killed.chunk_dir), chunks) << point.name;
  }
}

TEST(TrainResume, RefusesToMixRunsAndStartsAfreshWhenAsked) {
  TrainFolder run;
  const std::string input = run.input("a.jsonl", {"alpha beta gamma", "beta gamma delta", "gamma"});
  run.config.input_entries = {input};
  run.config.records_per_chunk = 1;
  run.config.threads = 3;
  ASSERT_EQ(run_train_captured(run.config).rc, 0);
  const std::string first = read_file(run.config.output_json);

  // Threads 0 on resume keeps the recorded count, so the chunks are reused.
  Config automatic = run.config;
  automatic.threads = 0;
  auto result = run_train_captured(automatic);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_NE(result.err.find("\nThreads: 3\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\nResumed chunks: 3\n"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(run.config.output_json), first);

  Config other_setting = run.config;
  other_setting.max_chars_per_doc = 4;
  result = run_train_captured(other_setting);
  EXPECT_EQ(result.rc, 1);
  EXPECT_EQ(vornix_test::last_line(result.err),
            "cannot resume (its chunks were counted for another run: max_chars_per_doc was "
            "20000, now 4; set resume off to count afresh, or use another chunk_dir): " +
                run.config.chunk_dir);
  EXPECT_EQ(result.err.find("[processing]"), std::string::npos);  // refused before counting

  vornix_test::write_file(input, vornix_test::jsonl({"alpha beta gamma", "beta gamma delta", "gamma", "more"}));
  result = run_train_captured(run.config);
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("size of input 1 (" + input + ") was "), std::string::npos) << result.err;
  EXPECT_EQ(read_file(run.config.output_json), first);  // nothing was overwritten

  Config fresh = run.config;
  fresh.resume = false;
  result = run_train_captured(fresh);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_NE(result.err.find("\nDocs: 4\n"), std::string::npos) << result.err;
  EXPECT_EQ(chunk_files_in(run.config.chunk_dir), 4u);
  // ... and a later resume goes on over the new run.
  result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_NE(result.err.find("\nResumed chunks: 4\n"), std::string::npos) << result.err;
}

}  // namespace
