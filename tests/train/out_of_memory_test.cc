// Running out of memory in the training job: a record larger than the
// memory the job may take, and a failed allocation anywhere in a run, end
// the job with its message and status 1, every thread joined, instead of an
// abort; a rerun with room finishes with the files of an uninterrupted run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/failing_allocation.h"
#include "support/memory_limit.h"
#include "support/train_run.h"
#include "train/train_job.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::CappedOutcome;
using vornix_test::last_line;
using vornix_test::read_file;
using vornix_test::run_job_with_address_space_cap;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_file;

std::vector<std::string> small_texts(int first, int count) {
  std::vector<std::string> texts;
  for (int i = first; i < first + count; ++i) {
    texts.push_back("doc " + std::to_string(i % 13) + " the quick brown fox jumps over the " +
                    (i % 3 == 0 ? "lazy dog" : "sleeping cat") + " again and again");
  }
  return texts;
}

// A JSON-lines file of small records around one record of `bytes` bytes.
std::string huge_record_input(const TrainFolder& run, size_t bytes) {
  std::string line = "{\"text\": \"";
  const std::string words = "hello world there ";
  line.reserve(bytes + 64);
  while (line.size() < bytes) line += words;
  line += "\"}\n";
  const std::string path = run.dir.file("huge.jsonl");
  write_file(path, vornix_test::jsonl(small_texts(100, 9)) + line +
                       vornix_test::jsonl(small_texts(200, 3)));
  return path;
}

Config counting_config(const TrainFolder& run, const std::vector<std::string>& inputs) {
  Config config = run.config;
  config.input_entries = inputs;
  config.threads = 2;
  config.records_per_chunk = 4;  // chunks are written before the long record
  config.resume = true;
  return config;
}

std::string output_of(const Config& config) {
  return read_file(config.output_json) + read_file(config.output_vocab) +
         read_file(config.output_merges);
}

// Children inherit the address space of this process, where whatever an
// earlier run reserved leaves room the cap would not count; so every run
// here, the uncapped ones too, is a child of an untouched parent.
constexpr size_t kNoCap = size_t{1} << 40;

// The job's result in a child under `cap`, or -1 when the child died.
int train_in_child(size_t cap, const Config& config, const std::string& log,
                   const std::function<int()>& job = {}) {
  const CappedOutcome outcome = run_job_with_address_space_cap(
      cap, log, job ? job : std::function<int()>([&] { return run_train(config); }));
  return outcome == CappedOutcome::passed ? 0 : outcome == CappedOutcome::failed ? 1 : -1;
}

TEST(TrainOutOfMemory, ARecordLargerThanTheMemoryLeftEndsTheRunWhichAResumeFinishes) {
  if (!vornix_test::address_space_cap_works()) {
    GTEST_SKIP() << "an address-space cap would starve the sanitizer's own allocator";
  }
  TrainFolder run;
  const std::string small = run.input("small.jsonl", small_texts(0, 30));
  const std::string huge = huge_record_input(run, size_t{64} << 20);
  const Config config = counting_config(run, {small, huge});

  const std::string log = run.dir.file("capped.log");
  ASSERT_EQ(train_in_child(size_t{32} << 20, config, log), 1) << read_file(log);
  EXPECT_EQ(last_line(read_file(log)), "out of memory while reading input file: " + huge);

  ASSERT_EQ(train_in_child(kNoCap, config, log), 0) << read_file(log);
  TrainFolder fresh;
  const Config uninterrupted = counting_config(fresh, {small, huge});
  ASSERT_EQ(train_in_child(kNoCap, uninterrupted, log), 0) << read_file(log);
  EXPECT_EQ(output_of(config), output_of(uninterrupted));
}

// Wherever an allocation fails (reading, counting, writing chunks, merging,
// training, writing the files, on any of the threads), the run ends with a
// message; each folder left behind resumes to the same files. The failing
// allocation is chosen among a whole run's sizable allocations.
TEST(TrainOutOfMemory, AFailedAllocationAnywhereEndsTheRunAndItsFolderResumes) {
  TrainFolder inputs;
  const std::vector<std::string> files = {inputs.input("a.jsonl", small_texts(0, 60)),
                                          inputs.input("b.jsonl", small_texts(60, 40))};
  auto config_in = [&](const TrainFolder& run) {
    Config config = counting_config(run, files);
    config.records_per_chunk = 30;
    return config;
  };
  const std::string log = inputs.dir.file("run.log");
  const std::string count_file = inputs.dir.file("allocations");
  TrainFolder reference_run;
  ASSERT_EQ(train_in_child(kNoCap, config_in(reference_run), log, [&] {
              const uint64_t before = vornix_test::allocations_made.load();
              const int rc = run_train(config_in(reference_run));
              write_file(count_file, std::to_string(vornix_test::allocations_made.load() - before));
              return rc;
            }),
            0)
      << read_file(log);
  const uint64_t total = std::stoull(read_file(count_file));
  ASSERT_GT(total, 10u);

  // Every one of them, or as many spread evenly over the run.
  const uint64_t points = std::min<uint64_t>(total, 40);
  uint64_t failed = 0;
  for (uint64_t k = 0; k < points; ++k) {
    const uint64_t n = 1 + k * (total - 1) / (points - 1);
    TrainFolder run;
    const Config config = config_in(run);
    const int rc = train_in_child(kNoCap, config, log, [&] {
      Config job = config;  // the caller's copy, made before the failure is armed
      vornix_test::fail_allocation_after(n);
      return run_train(std::move(job));
    });
    // A run of other timing may make fewer allocations and finish.
    ASSERT_NE(rc, -1) << "allocation " << n << " of " << total << ": " << read_file(log);
    if (rc == 1) {
      ++failed;
      EXPECT_FALSE(last_line(read_file(log)).empty()) << n;
    }
    ASSERT_EQ(train_in_child(kNoCap, config, log), 0) << n << ": " << read_file(log);
    EXPECT_EQ(output_of(config), output_of(config_in(reference_run))) << n;
  }
  EXPECT_GE(failed, points / 2) << "most of the chosen allocations should fail the run";
}

}  // namespace
