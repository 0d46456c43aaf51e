#pragma once
// What the reader and the counting workers of one build_count_chunks call
// share. Internal to the counting unit (chunk_counting.cc, chunk_worker.cc).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_sources.h"
#include "input/progress_tracker.h"
#include "train/chunk_counting.h"

// Per input: its tasks queued or being counted, whether the reader is
// through with it, and whether it was reported done. Sequentially consistent
// throughout, so that of the reader (sets `enqueued`, then reads `pending`)
// and the input's last worker (drops `pending`, then reads `enqueued`) at
// least one sees both and reports the input.
struct InputProgress {
  std::atomic<uint64_t> pending{0};
  std::atomic<bool> enqueued{false};
  std::atomic<bool> counted{false};
};

struct CountingState {
  CountingState(const Config& config, const std::vector<InputSource>& inputs, uint64_t local_cap,
                const ProcessTextFn& process_text, ProgressTracker& progress);

  const Config& config;
  const std::vector<InputSource>& inputs;
  const uint64_t local_cap;
  const ProcessTextFn& process_text;
  ProgressTracker& progress;
  const uint64_t queue_capacity;
  int chunk_dir_fd = -1;  // the held chunk folder; -1: chunks are written by path

  // One condition for every wait on the queue, always woken for all.
  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<ChunkTask> queue;  // guarded by queue_mutex
  bool producer_done = false;   // guarded by queue_mutex

  std::atomic<bool> stop{false};  // set by the first failure, never cleared
  std::atomic<uint64_t> next_id{0};
  std::atomic<uint64_t> docs{0};
  std::atomic<uint64_t> reused{0};
  std::atomic<uint64_t> recounted{0};

  std::mutex error_mutex;
  std::string first_error;  // guarded by error_mutex

  std::unique_ptr<InputProgress[]> per_input;

  // The reader's alone: records read without the text field, and the first
  // input that held one, for the warning of the run and the message of a
  // corpus that gave no text.
  SkippedRecords skipped;

  // A worker's failure: kept unless one was recorded before; then stops
  // everyone. Never holds both mutexes at once. Taken by value and moved in,
  // so that a failure caught while memory is short records without copying.
  void fail(std::string message);
  // The reader's failure to read an input: its message replaces any other.
  void fail_reading(std::string message);
  // Reports input `i` to the progress line once its reader is through and
  // its last task is done; exactly one caller wins.
  void complete_if_done(uint64_t i);

 private:
  void record_failure(std::string message, bool replace);
};

// `total` += `n`, stopping at the largest value instead of wrapping.
void add_saturating(std::atomic<uint64_t>& total, uint64_t n);

// The body of each counting thread: takes tasks until the queue is empty and
// the reader is done, or a failure stops the run.
void count_chunk_worker(CountingState& state);
