// Resuming an interrupted training run. A job started as a child process is
// killed with SIGKILL at events of its counting phase, of the merge and of
// the training, and by the file-size limit while it writes
// "tokenizer.json"; the rerun with `resume` must write tokenizer files
// byte-identical to an uninterrupted run's. A chunk damaged inside its data
// is counted again. A resume over changed inputs or settings must refuse
// instead of mixing two runs' counts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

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

// A job in a child process whose standard error comes through a pipe, so
// that the test sees each line as it is written. With a `file_size_limit`,
// the system ends the child (SIGXFSZ) at the first write of a file past that
// many bytes (the pipe is no file, so the lines go on).
struct Job {
  pid_t pid = -1;
  int err_fd = -1;
  std::string printed;

  // Reads what the child printed until `reached` holds (checked after each
  // read, and at least every millisecond for what the job writes to disk)
  // or the child closes its end; false in the second case.
  bool wait_for(const std::function<bool(const std::string& printed)>& reached) {
    for (;;) {
      if (reached(printed)) return true;
      pollfd in{err_fd, POLLIN, 0};
      if (::poll(&in, 1, 1) > 0 && !read_some()) return reached(printed);
    }
  }

  // Reads the rest, then waits for the child: its exit code, or 128 + the
  // signal that ended it.
  int finish() {
    while (read_some()) {
    }
    ::close(err_fd);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool read_some() {
    char buf[4096];
    ssize_t n;
    do {
      n = ::read(err_fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    printed.append(buf, static_cast<size_t>(n));
    return true;
  }
};

Job start_job(const Config& config, uint64_t file_size_limit = 0) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  Job job;
  job.pid = ::fork();
  if (job.pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (file_size_limit != 0) {
      const rlimit no_core{0, 0};
      const rlimit size{file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(3);
    }
    ::_exit(run_train(config));
  }
  ::close(fds[1]);
  job.err_fd = fds[0];
  return job;
}

int run_job(const Config& config, std::string& printed) {
  Job job = start_job(config);
  const int rc = job.finish();
  printed = job.printed;
  return rc;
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
  ASSERT_TRUE(run.have_corpus) << vornix_test::kNoCorpus;
  const Config reference = run.in("reference");
  std::string printed;
  ASSERT_EQ(run_job(reference, printed), 0) << printed;
  const uint64_t chunks = chunk_files_in(reference.chunk_dir);
  ASSERT_GE(chunks, 40u);
  const uint64_t json_size = fs::file_size(reference.output_json);

  // Each point is an event of the job (a file it writes, a line it prints);
  // when it is seen the job is killed. The merge and the training are short,
  // so a kill aimed at them may land later: those runs start over the
  // reference's chunks, so that nothing but the tokenizer files is written
  // after them, and a file-size limit of half "tokenizer.json" ends the job
  // there if the kill has not. A point without an event is ended by that
  // limit alone.
  using Reached = std::function<bool(const Config&, const std::string& printed)>;
  struct Point {
    const char* name;
    Reached reached;
    bool over_reference_chunks = false;
  } points[] = {
      {"manifest written",
       [](const Config& c, const std::string&) { return fs::exists(chunk_manifest_path(c.chunk_dir)); }},
      {"first chunk", [](const Config& c, const std::string&) { return chunk_files_in(c.chunk_dir) >= 1; }},
      {"half the chunks",
       [&](const Config& c, const std::string&) { return chunk_files_in(c.chunk_dir) >= chunks / 2; }},
      {"merge", [](const Config&, const std::string& p) { return p.find("[merging] chunks ") != p.npos; },
       true},
      {"training",
       [](const Config&, const std::string& p) { return p.find("Unique words after chunk merge: ") != p.npos; },
       true},
      {"writing tokenizer.json", nullptr, true},
  };
  for (const Point& point : points) {
    Config killed = run.in(point.name);
    // Every progress step drawn, so the merge shows at its first chunk.
    killed.progress_interval_ms = 0;
    if (point.over_reference_chunks) {
      fs::copy(reference.chunk_dir, killed.chunk_dir, fs::copy_options::recursive);
    }
    Job job = start_job(killed, point.over_reference_chunks ? json_size / 2 : 0);
    if (point.reached) {
      const bool seen = job.wait_for([&](const std::string& p) { return point.reached(killed, p); });
      if (seen) ::kill(job.pid, SIGKILL);
    }
    const int rc = job.finish();
    const bool by_limit = point.over_reference_chunks && rc == 128 + SIGXFSZ;
    if (rc != 128 + SIGKILL && !by_limit) {
      ADD_FAILURE() << point.name << ": the job was not killed midway (" << rc << ")\n" << job.printed;
      continue;
    }
    EXPECT_FALSE(fs::exists(killed.output_json)) << point.name;
    const uint64_t left = chunk_files_in(killed.chunk_dir);

    killed.progress_interval_ms = reference.progress_interval_ms;
    ASSERT_EQ(run_job(killed, printed), 0) << point.name << "\n" << printed;
    expect_same_outputs(reference, killed, point.name);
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

// A chunk whose header's document count is not its batch's (a byte written
// into the count, or another batch's chunk under its name) is counted again,
// so the totals and the files equal an uninterrupted run's.
TEST(TrainResume, ChunkWithAnotherBatchsCountIsRecounted) {
  struct Case {
    const char* what;
    TrainerKind trainer;
    void (*damage)(const Config&);
  } cases[] = {
      {"a byte in the header's count", TrainerKind::byte_bpe,
       [](const Config& c) {
         const std::string path = chunk_path_for_id(c, 4);
         std::string bytes = read_file(path);
         bytes[13] = 0x01;  // the docs field is bytes 8 to 15
         vornix_test::write_file(path, bytes);
       }},
      {"the last batch's chunk over another's", TrainerKind::unigram,
       [](const Config& c) { fs::copy_file(chunk_path_for_id(c, 9), chunk_path_for_id(c, 2),
                                           fs::copy_options::overwrite_existing); }},
      {"a chunk over the last batch's", TrainerKind::unigram,
       [](const Config& c) { fs::copy_file(chunk_path_for_id(c, 2), chunk_path_for_id(c, 9),
                                           fs::copy_options::overwrite_existing); }},
  };
  for (const Case& c : cases) {
    TrainFolder run;
    std::vector<std::string> texts;
    for (int i = 0; i < 480; ++i) {
      texts.push_back("w" + std::to_string(i % 37) + " v" + std::to_string(i % 11) + " u" +
                      std::to_string(i / 40) + " w" + std::to_string(i % 7));
    }
    run.config.input_entries = {run.input("a.jsonl", texts)};
    run.config.trainer = c.trainer;
    run.config.min_freq = 1;
    run.config.vocab_size = 120;
    run.config.records_per_chunk = 50;  // nine batches of 50, the last of 30
    run.config.threads = 2;
    ASSERT_EQ(run_train_captured(run.config).rc, 0) << c.what;
    ASSERT_EQ(chunk_files_in(run.config.chunk_dir), 10u) << c.what;
    const std::string first = read_file(run.config.output_json);

    c.damage(run.config);
    const auto result = run_train_captured(run.config);
    ASSERT_EQ(result.rc, 0) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find("\nResumed chunks: 9\nRecounted damaged chunks: 1\n"), std::string::npos)
        << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find("\nDocs: 480\n"), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_EQ(read_file(run.config.output_json), first) << c.what;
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
