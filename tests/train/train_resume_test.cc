// Resuming an interrupted training run. A job started as a child process is
// killed with SIGKILL at several points of its counting phase, during the
// merge and during the training, and by the file-size limit while it writes
// "tokenizer.json"; the rerun with `resume` must write tokenizer files
// byte-identical to an uninterrupted run's. A chunk damaged inside its data
// is counted again. A resume over changed inputs or settings must refuse
// instead of mixing two runs' counts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "support/corpus_sample.h"
#include "support/train_run.h"
#include "train/chunk_names.h"
#include "train/train_caps.h"
#include "train/train_job.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_corpus_samples;

// Starts the job in a child process whose standard error goes to `log`.
// With a `file_size_limit`, the system ends the child (SIGXFSZ) at the first
// write of a file past that many bytes.
pid_t start_job(const Config& config, const std::string& log, uint64_t file_size_limit = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    if (file_size_limit != 0) {
      const rlimit no_core{0, 0};
      const rlimit size{file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(3);
    }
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

// True when the child's log (maybe not created yet) holds `text`.
bool log_shows(const std::string& log, const std::string& text) {
  std::ifstream in(log, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return bytes.find(text) != std::string::npos;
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

TEST(TrainResume, KilledAtAnyPointResumesToTheSameFiles) {
  SampleRun run;
  if (!run.have_corpus) GTEST_SKIP() << "no corpus (set VORNIX_CORPUS)";
  const Config reference = run.in("reference");
  ASSERT_EQ(wait_job(start_job(reference, run.dir.file("reference.log"))), 0)
      << read_file(run.dir.file("reference.log"));
  const uint64_t chunks = chunk_files_in(reference.chunk_dir);
  ASSERT_GE(chunks, 40u);

  // Each point is reached when `reached` says so, then the job is killed. A
  // point without `reached` starts over the reference's chunks, so that the
  // job writes nothing before "tokenizer.json", and is ended by a file-size
  // limit of half that file.
  struct Point {
    const char* name;
    std::function<bool(const Config&, const std::string& log)> reached;
    uint64_t file_size_limit = 0;
  } points[] = {
      {"manifest written",
       [](const Config& c, const std::string&) { return fs::exists(chunk_manifest_path(c.chunk_dir)); }},
      {"first chunk", [](const Config& c, const std::string&) { return chunk_files_in(c.chunk_dir) >= 1; }},
      {"half the chunks",
       [&](const Config& c, const std::string&) { return chunk_files_in(c.chunk_dir) >= chunks / 2; }},
      {"before the merge",
       [&](const Config& c, const std::string&) { return chunk_files_in(c.chunk_dir) >= chunks; }},
      {"during the merge",
       [](const Config&, const std::string& log) { return log_shows(log, "[merging] chunks "); }},
      {"during the training",
       [](const Config&, const std::string& log) {
         return log_shows(log, "Unique words after chunk merge: ");
       }},
      {"writing tokenizer.json", nullptr, fs::file_size(reference.output_json) / 2},
  };
  for (const Point& point : points) {
    // A point of a short phase (the merge and the training take tens of
    // milliseconds) may be passed before the kill lands on a busy machine:
    // each point has three tries, each in a folder of its own.
    Config killed;
    std::string log;
    int rc = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string name = std::string(point.name) + " " + std::to_string(attempt);
      killed = run.in(name);
      // Every progress step drawn, so the merge shows at its first chunk.
      if (point.reached) killed.progress_interval_ms = 0;
      if (!point.reached) fs::copy(reference.chunk_dir, killed.chunk_dir, fs::copy_options::recursive);
      log = run.dir.file(name + ".log");
      const pid_t pid = start_job(killed, log, point.file_size_limit);
      if (point.reached) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!point.reached(killed, log) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGKILL);
      }
      rc = wait_job(pid);
      if (rc != 0) break;  // killed (or failed: reported below)
    }
    if (rc != 128 + (point.reached ? SIGKILL : SIGXFSZ)) {
      ADD_FAILURE() << point.name << ": the job was not killed midway (" << rc << ")\n" << read_file(log);
      continue;
    }
    EXPECT_FALSE(fs::exists(killed.output_json)) << point.name;
    const uint64_t left = chunk_files_in(killed.chunk_dir);

    killed.progress_interval_ms = reference.progress_interval_ms;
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

// A chunk whose header is sound but whose data is not is counted again on
// resume, and the files equal an uninterrupted run's.
TEST(TrainResume, ChunkDamagedInsideItsDataIsRecounted) {
  TrainFolder run;
  run.config.input_entries = {
      run.input("a.jsonl", {"alpha beta gamma", "beta gamma delta", "gamma delta", "delta"})};
  run.config.records_per_chunk = 1;
  run.config.threads = 2;
  ASSERT_EQ(run_train_captured(run.config).rc, 0);
  const std::string first = read_file(run.config.output_json);

  const std::string path = chunk_path_for_id(run.config, 1);
  std::string bytes = read_file(path);
  bytes[40 + (bytes.size() - 40) / 2] ^= 0x55;  // inside the compressed block
  vornix_test::write_file(path, bytes);
  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_NE(result.err.find("\nResumed chunks: 3\nRecounted damaged chunks: 1\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(run.config.output_json), first);
  EXPECT_NE(read_file(path), bytes);
}

TEST(TrainResume, RefusesToMixRunsAndStartsAfreshWhenAsked) {
  TrainFolder run;
  const std::string input = run.input("a.jsonl", {"alpha beta gamma", "beta gamma delta", "gamma"});
  run.config.input_entries = {input};
  run.config.records_per_chunk = 1;
  run.config.threads = 3;
  ASSERT_EQ(run_train_captured(run.config).rc, 0);
  const std::string first = read_file(run.config.output_json);

  // The batches do not follow the thread count, so any count resumes.
  Config automatic = run.config;
  automatic.threads = 0;
  auto result = run_train_captured(automatic);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_NE(result.err.find("\nThreads: " + std::to_string(hardware_thread_count()) + "\n"),
            std::string::npos)
      << result.err;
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
