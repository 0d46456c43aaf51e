// Running out of memory in the tokenization job, in each of its thread
// layouts: a record larger than the memory the job may take, and a failed
// allocation anywhere in a run, end the job with its message and status 1,
// every thread joined, instead of an abort; a rerun with room finishes with
// the shards of an uninterrupted run.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "support/failing_allocation.h"
#include "support/memory_limit.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "tokenize/file_run.h"
#include "tokenize/shard_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

struct Layout {
  const char* name;
  uint64_t threads;
  bool one_input;  // one input: encoded by the in-file threads
};

// One worker streaming into the shards, two workers with buffered runs, and
// one file on a reader and two encode threads.
constexpr Layout kLayouts[] = {
    {"one worker", 1, false},
    {"two workers", 2, false},
    {"in-file threads", 2, true},
};

// Children inherit the address space of this process, where whatever an
// earlier run reserved leaves room a cap would not count; so every run here,
// the uncapped ones too, is a child of an untouched parent.
constexpr size_t kNoCap = size_t{1} << 40;

// The job's result in a child under `cap`, or -1 when the child died.
int tokenize_in_child(size_t cap, const Args& job, const std::string& log,
                      uint64_t failing_allocation = 0) {
  const CappedOutcome outcome = run_job_with_address_space_cap(cap, log, [&] {
    if (failing_allocation != 0) fail_allocation_after(failing_allocation);
    return run_tokenize(job);
  });
  return outcome == CappedOutcome::passed ? 0 : outcome == CappedOutcome::failed ? 1 : -1;
}

class TokenizeOutOfMemory : public TokenizeJobTest {
 protected:
  Args job(const Layout& layout, const std::vector<std::string>& inputs,
           const std::string& out_dir) const {
    Args a = args;
    a.threads = layout.threads;
    a.input_entries = inputs;
    a.out_dir = out_dir;
    a.resume = true;
    a.max_tokens_per_shard = 5000;
    return a;
  }
};

TEST_F(TokenizeOutOfMemory, ARecordLargerThanTheMemoryLeftEndsTheRunWhichAResumeFinishes) {
  if (!address_space_cap_works()) {
    GTEST_SKIP() << "an address-space cap would starve the sanitizer's own allocator";
  }
  const std::string small = tmp.file("small.jsonl");
  write_jsonl(small, word_texts(1, 40));
  const std::string huge = tmp.file("huge.jsonl");
  {
    std::string record = "{\"text\": \"";
    record.reserve((size_t{64} << 20) + 64);
    while (record.size() < (size_t{64} << 20)) record += "the other rain ";
    record += "\"}\n";
    write_file(huge, jsonl_text(word_texts(2, 300)) + record + jsonl_text(word_texts(3, 5)));
  }

  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<std::string> inputs =
        layout.one_input ? std::vector<std::string>{huge} : std::vector<std::string>{small, huge};
    const Args capped = job(layout, inputs, tmp.file(std::string("out ") + layout.name));
    const std::string log = capped.out_dir + ".log";
    ASSERT_EQ(tokenize_in_child(size_t{48} << 20, capped, log), 1) << read_file(log);
    const std::string message = last_line(read_file(log));
    EXPECT_TRUE(message.starts_with("out of memory while ")) << message;
    EXPECT_TRUE(message.ends_with(" input file: " + huge)) << message;

    ASSERT_EQ(tokenize_in_child(kNoCap, capped, log), 0) << read_file(log);
    const Args uninterrupted = job(layout, inputs, tmp.file(std::string("ref ") + layout.name));
    ASSERT_EQ(tokenize_in_child(kNoCap, uninterrupted, log), 0) << read_file(log);
    EXPECT_EQ(ids_per_input(capped.out_dir, 2), ids_per_input(uninterrupted.out_dir, 2));
  }
}

// A thread the system cannot give a stack ends the run saying memory ran
// out, whichever threads the layout starts: here every new thread asks for
// 1 GiB, and the cap leaves room for one.
TEST_F(TokenizeOutOfMemory, AThreadWithNoRoomForItsStackEndsTheRunSayingSo) {
  if (!address_space_cap_works()) {
    GTEST_SKIP() << "an address-space cap would starve the sanitizer's own allocator";
  }
  const std::string a = tmp.file("a.jsonl");
  const std::string b = tmp.file("b.jsonl");
  write_jsonl(a, word_texts(4, 30));
  write_jsonl(b, word_texts(5, 20));
  const struct {
    Layout layout;
    std::string message;
  } cases[] = {
      {kLayouts[1], "out of memory while starting file worker thread 2 of 2"},
      {kLayouts[2], "out of memory while starting an encode thread for input file: " + a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout.name);
    const std::vector<std::string> inputs =
        c.layout.one_input ? std::vector<std::string>{a} : std::vector<std::string>{a, b};
    const Args run = job(c.layout, inputs, tmp.file(std::string("out ") + c.layout.name));
    const std::string log = run.out_dir + ".log";
    const CappedOutcome outcome = run_job_with_address_space_cap(size_t{3} << 29, log, [&] {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, size_t{1} << 30);
      pthread_setattr_default_np(&attr);
      return run_tokenize(run);
    });
    ASSERT_EQ(outcome, CappedOutcome::failed) << read_file(log);
    EXPECT_EQ(last_line(read_file(log)), c.message);
  }
}

// Wherever an allocation fails (loading the tokenizer, reading, encoding,
// committing a file, writing "meta.json", on any of the threads), the run
// ends with a message; each folder left behind resumes to the same shards.
// The failing allocation is chosen among a whole run's sizable allocations.
TEST_F(TokenizeOutOfMemory, AFailedAllocationAnywhereEndsTheRunAndItsFolderResumes) {
  const std::string a = tmp.file("a.jsonl");
  const std::string b = tmp.file("b.jsonl");
  write_jsonl(a, word_texts(4, 300));
  write_jsonl(b, word_texts(5, 200));
  const std::string count_file = tmp.file("allocations");
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<std::string> inputs =
        layout.one_input ? std::vector<std::string>{a} : std::vector<std::string>{a, b};
    const Args reference = job(layout, inputs, tmp.file(std::string("ref ") + layout.name));
    const std::string log = reference.out_dir + ".log";
    ASSERT_EQ(run_job_with_address_space_cap(kNoCap, log, [&] {
                const uint64_t before = allocations_made.load();
                const int rc = run_tokenize(reference);
                write_file(count_file, std::to_string(allocations_made.load() - before));
                return rc;
              }),
              CappedOutcome::passed)
        << read_file(log);
    const uint64_t total = std::stoull(read_file(count_file));
    ASSERT_GT(total, 10u);
    const auto expected = ids_per_input(reference.out_dir, 2);

    // Every one of them, or as many spread evenly over the run.
    const uint64_t points = std::min<uint64_t>(total, 16);
    uint64_t failed = 0;
    for (uint64_t k = 0; k < points; ++k) {
      const uint64_t n = 1 + k * (total - 1) / (points - 1);
      const Args run = job(layout, inputs, tmp.file("out " + std::to_string(n)));
      const int rc = tokenize_in_child(kNoCap, run, log, n);
      // A run of other timing may make fewer allocations and finish.
      ASSERT_NE(rc, -1) << "allocation " << n << " of " << total << ": " << read_file(log);
      if (rc == 1) {
        ++failed;
        EXPECT_FALSE(last_line(read_file(log)).empty()) << n;
      }
      ASSERT_EQ(tokenize_in_child(kNoCap, run, log), 0) << n << ": " << read_file(log);
      EXPECT_EQ(ids_per_input(run.out_dir, 2), expected) << n;
      fs::remove_all(run.out_dir);
    }
    EXPECT_GE(failed, points / 2) << "most of the chosen allocations should fail the run";
  }
}

// A commit that runs out of memory after its ids were written (here in the
// record callback, after a spilled run filled a few shards) is cut off the
// shards like a failed one, so the next commit starts at the boundary.
TEST(TokenizeOutOfMemoryCommit, WhatACommitThatThrowsWroteIsCutOff) {
  TempDir tmp;
  const fs::path shard_dir = tmp.path() / "shards";
  fs::create_directories(shard_dir);
  ShardWriter writer(shard_dir, 2, 4);
  std::string err;
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    ASSERT_TRUE(writer.initialize_locked(false, 0, err)) << err;
  }
  const auto recorded = [](std::string&) { return true; };
  FileRun first(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(first.append({1, 2, 3}, err)) << err;
  ASSERT_TRUE(writer.commit_run(first, recorded, err)) << err;

  FileRun spilled(2, 4, tmp.path().string());  // spills past two ids
  for (uint32_t id = 10; id < 20; id += 2) ASSERT_TRUE(spilled.append({id, id + 1}, err)) << err;
  EXPECT_FALSE(writer.commit_run(spilled, [](std::string&) -> bool { throw std::bad_alloc(); },
                                 err));
  EXPECT_EQ(err, "out of memory while writing shards in: " + shard_dir.string());
  EXPECT_EQ(writer.total_tokens, 3u);
  EXPECT_EQ(shard_stream(shard_dir, 2), (std::vector<uint32_t>{1, 2, 3}));

  FileRun next(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(next.append({4, 5}, err)) << err;
  ASSERT_TRUE(writer.commit_run(next, recorded, err)) << err;
  std::vector<ShardInfo> shards;
  uint64_t total = 0;
  ASSERT_TRUE(writer.finalize(shards, total, err)) << err;
  EXPECT_EQ(shard_stream(shard_dir, 2), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
