#include "train/chunk_counting.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "base/caught_failure.h"
#include "base/config.h"
#include "base/thread_runtime.h"
#include "input/http_url.h"
#include "input/text_records.h"
#include "train/counting_state.h"
#include "train/saturating.h"

namespace {

constexpr uint64_t kLeastBatchBytes = uint64_t{8} << 20;
constexpr uint64_t kMostBatchBytes = uint64_t{128} << 20;
// Parts of an input: as many batches as 32 workers keep busy twice over
// (fewer when the 8 MiB floor applies), while a large input's batches stay
// small enough that the queue holds little text.
constexpr uint64_t kBudgetParts = 64;
constexpr uint64_t kPrescanStepRecords = 512;
// A batch's text list is reserved ahead, but never for more than this many
// texts: records_per_chunk is the user's and may be huge.
constexpr uint64_t kMostReservedTexts = 65536;

// Counts every non-empty record of the inputs, for the progress total.
bool count_total_records(const Config& config, const std::vector<InputSource>& inputs,
                         uint64_t& total, std::string& err) {
  total = 0;
  SkippedRecords skipped;
  ProgressTracker scanning(inputs.size(), "scanning", config.progress_interval_ms, "files");
  for (const InputSource& input : inputs) {
    uint64_t records = 0;
    uint64_t reported = 0;
    SkippedRecords file_skipped;
    std::string file_err;
    bool ok = false;
    try {
      ok = for_each_input_record(
          input.local_path, input.download_folder.get(), config.text_field,
          [&](const std::string& text) {
            if (text.empty()) return;
            ++records;
            if (records - reported >= kPrescanStepRecords) {
              scanning.add(0, records - reported);
              reported = records;
            }
          },
          file_err, &file_skipped);
    } catch (...) {
      err = caught_failure_message(
          [&] { return "scanning input file: " + redact_url_userinfo(input.id); });
      return false;
    }
    if (!ok) {
      err = file_err.empty() ? "failed to scan input file: " + redact_url_userinfo(input.id)
                             : file_err;
      return false;
    }
    if (records > reported) scanning.add(0, records - reported);
    scanning.add(1, 0);
    total = saturating_add(total, records);
    add_skipped_records(skipped, file_skipped, redact_url_userinfo(input.id));
  }
  scanning.finish();
  if (total == 0) {
    err = no_text_records_message(config.text_field, skipped.count, skipped.first_input);
    return false;
  }
  return true;
}

// The reader's open batch of one input.
struct Batch {
  std::vector<std::string> docs;
  uint64_t bytes = 0;
  uint64_t budget = 0;
  uint64_t file_index = 0;
};

void start_batch(const Config& config, Batch& batch) {
  batch.docs.clear();
  batch.docs.reserve(std::min(config.records_per_chunk, kMostReservedTexts));
  batch.bytes = 0;
}

// Hands the batch to the workers as the next chunk id, waiting for room in
// the queue; after a stop the task is dropped.
void flush(CountingState& state, Batch& batch) {
  ChunkTask task;
  task.id = state.next_id.fetch_add(1);
  task.file_index = batch.file_index;
  task.docs = std::move(batch.docs);
  start_batch(state.config, batch);
  {
    std::unique_lock<std::mutex> lock(state.queue_mutex);
    state.queue_changed.wait(
        lock, [&] { return state.stop.load() || state.queue.size() < state.queue_capacity; });
    if (state.stop.load()) return;
    state.per_input[task.file_index].pending.fetch_add(1);
    state.queue.push_back(std::move(task));
  }
  state.queue_changed.notify_all();
}

void enqueue_record(CountingState& state, Batch& batch, const std::string& text) {
  // The reader cannot be interrupted: after a stop it reads on, ignoring.
  if (state.stop.load() || text.empty()) return;
  // Only the part that is counted is kept, so one long record costs no more
  // than that once read; the batch closes by the record's whole size.
  batch.docs.emplace_back(counted_part(text, state.config));
  batch.bytes += text.size();
  if (batch.docs.size() >= state.config.records_per_chunk || batch.bytes >= batch.budget) {
    flush(state, batch);
  }
}

// The reader, on the calling thread: every input in order, while no failure
// stopped the run.
void produce(CountingState& state) {
  const Config& config = state.config;
  Batch batch;
  for (uint64_t i = 0; i < state.inputs.size() && !state.stop.load(); ++i) {
    const InputSource& input = state.inputs[i];
    start_batch(config, batch);
    batch.budget = input_byte_budget(input.size);
    batch.file_index = i;
    std::string file_err;
    SkippedRecords file_skipped;
    bool ok = false;
    try {
      ok = for_each_input_record(
          input.local_path, input.download_folder.get(), config.text_field,
          [&](const std::string& text) { enqueue_record(state, batch, text); }, file_err,
          &file_skipped);
    } catch (...) {
      state.fail_reading(caught_failure_message(
          [&] { return "reading input file: " + redact_url_userinfo(input.id); }));
      return;
    }
    if (!ok) {
      state.fail_reading(file_err.empty()
                             ? "failed to read input file: " + redact_url_userinfo(input.id)
                             : file_err);
      return;
    }
    add_skipped_records(state.skipped, file_skipped, redact_url_userinfo(input.id));
    if (!state.stop.load() && !batch.docs.empty()) flush(state, batch);
    state.per_input[i].enqueued.store(true);
    state.complete_if_done(i);
  }
}

// Starts config.threads workers. A thread the system refuses stops the run:
// the workers already started are then woken to end and joined by the caller.
void start_workers(CountingState& state, std::vector<std::thread>& workers) {
  const uint64_t wanted = state.config.threads;
  for (uint64_t t = 0; t < wanted; ++t) {
    try {
      // Made here: a thread that finds no memory left can only move it.
      std::string refusal = "out of memory while starting counting thread " +
                            std::to_string(t + 1) + " of " + std::to_string(wanted);
      workers.emplace_back([&state, refusal = std::move(refusal)]() mutable {
        if (!claim_new_thread_runtime()) return state.fail(std::move(refusal));
        count_chunk_worker(state);
      });
    } catch (const std::exception& e) {
      state.fail(text_or_empty([&] {
        const std::string which =
            "counting thread " + std::to_string(t + 1) + " of " + std::to_string(wanted);
        return thread_refused_for_memory(e) ? "out of memory while starting " + which
                                            : "failed to start " + which + ": " + e.what();
      }));
      return;
    }
  }
}

}  // namespace

CountingState::CountingState(const Config& config, const std::vector<InputSource>& inputs,
                             uint64_t local_cap, const ProcessTextFn& process_text,
                             ProgressTracker& progress)
    : config(config),
      inputs(inputs),
      local_cap(local_cap),
      process_text(process_text),
      progress(progress),
      queue_capacity(task_queue_capacity(config)),
      per_input(new InputProgress[inputs.size()]) {}

void CountingState::fail(std::string message) { record_failure(std::move(message), false); }

void CountingState::fail_reading(std::string message) { record_failure(std::move(message), true); }

void CountingState::record_failure(std::string message, bool replace) {
  {
    std::lock_guard<std::mutex> lock(error_mutex);
    if (replace || first_error.empty()) first_error = std::move(message);
  }
  {
    // Under the queue mutex, so no waiter can miss the wake-up.
    std::lock_guard<std::mutex> lock(queue_mutex);
    stop.store(true);
  }
  queue_changed.notify_all();
}

void CountingState::complete_if_done(uint64_t i) {
  InputProgress& input = per_input[i];
  if (!input.enqueued.load() || input.pending.load() != 0) return;
  bool expected = false;
  if (input.counted.compare_exchange_strong(expected, true)) progress.add(1, 0);
}

void add_saturating(std::atomic<uint64_t>& total, uint64_t n) {
  uint64_t current = total.load();
  while (!total.compare_exchange_weak(current, saturating_add(current, n))) {
  }
}

uint64_t input_byte_budget(uint64_t input_size) {
  if (input_size == 0) return kLeastBatchBytes;
  const uint64_t budget = input_size / kBudgetParts + (input_size % kBudgetParts != 0 ? 1 : 0);
  return std::clamp(budget, kLeastBatchBytes, kMostBatchBytes);
}

uint64_t task_queue_capacity(const Config& config) {
  if (config.queue_capacity != 0) return config.queue_capacity;
  return std::max<uint64_t>(16, saturating_mul(config.threads, 4));
}

bool build_count_chunks(const Config& config, const std::vector<InputSource>& inputs,
                        uint64_t local_cap, const ProcessTextFn& process_text,
                        ChunkBuildStats& stats, std::string& err,
                        const HeldFolder* chunk_folder) {
  stats = ChunkBuildStats();
  if (inputs.empty()) {
    err = "no files to process";
    return false;
  }
  if (!process_text) {
    err = "internal: process_text callback is empty";
    return false;
  }
  uint64_t total_records = 0;
  if (config.prescan_records && !count_total_records(config, inputs, total_records, err)) {
    return false;
  }

  ProgressTracker progress(inputs.size(), "processing", config.progress_interval_ms, "files");
  if (config.prescan_records) progress.set_total_docs(total_records);
  CountingState state(config, inputs, local_cap, process_text, progress);
  if (chunk_folder != nullptr) state.chunk_dir_fd = chunk_folder->fd;
  std::vector<std::thread> workers;
  start_workers(state, workers);
  try {
    if (!state.stop.load()) produce(state);
  } catch (...) {
    // Whatever the reader's own catch did not name; the workers are
    // stopped and joined either way.
    state.fail_reading(caught_failure_message("reading the inputs"));
  }
  {
    std::lock_guard<std::mutex> lock(state.queue_mutex);
    state.producer_done = true;
  }
  state.queue_changed.notify_all();
  for (std::thread& worker : workers) worker.join();
  progress.finish();

  if (state.stop.load()) {
    std::lock_guard<std::mutex> lock(state.error_mutex);
    err = state.first_error.empty() ? "processing failed" : state.first_error;
    return false;
  }
  stats.chunk_count = state.next_id.load();
  stats.docs = state.docs.load();
  stats.reused = state.reused.load();
  stats.recounted = state.recounted.load();
  stats.skipped = state.skipped;
  if (stats.chunk_count == 0) {
    err = no_text_records_message(config.text_field, state.skipped.count,
                                  state.skipped.first_input);
    return false;
  }
  return true;
}
