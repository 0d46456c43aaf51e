#include "tokenize/parallel_encode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/caught_failure.h"
#include "base/thread_runtime.h"
#include "input/http_url.h"
#include "input/text_records.h"

namespace vornix::tokenize::detail {

namespace {

constexpr uint64_t kMinBatchBytes = uint64_t{4} << 20;
constexpr uint64_t kMaxBatchBytes = uint64_t{64} << 20;
constexpr uint64_t kMaxParts = 128;
// Room reserved for a batch's texts; a larger batch grows as it fills.
constexpr uint64_t kMaxReservedTexts = 4096;

// State shared by the threads of one call. Locks are never nested; every
// stop and every change a waiter waits for is signalled while holding the
// mutex that waiter uses, so no wake-up is lost.
struct Pipeline {
  const FileTask& task;
  const Args& settings;
  const TokenizerEncoder& encoder;
  const PartSignature& signature;
  const FileBudgets& budgets;
  uint64_t batch_docs = 1;
  uint64_t batch_bytes = kMinBatchBytes;
  uint64_t queue_bound = 8;
  uint64_t results_bound = 8;

  std::atomic<bool> stop{false};

  std::mutex queue_mutex{};
  std::condition_variable queue_cv{};  // room for the reader, work for the encode threads
  std::deque<EncodeBatch> queue{};
  bool reader_done = false;

  std::mutex results_mutex{};
  std::condition_variable results_cv{};  // the calling thread: a result or an end
  std::condition_variable room_cv{};     // encode threads: the window moved on
  std::unordered_map<uint64_t, EncodedBatch> results{};
  uint64_t next_seq = 0;  // the batch the calling thread needs next
  uint64_t finished = 0;  // encode threads that have ended

  std::mutex skipped_mutex{};
  uint64_t skipped_total = 0;
  SkippedRecords passed_over{};  // guarded by skipped_mutex

  std::mutex error_mutex{};
  std::string first_error{};

  ParallelPeaks peaks{};  // queued under queue_mutex, waiting under results_mutex
};

// Stops every thread of the call; the first message recorded wins. Taken by
// value and moved in, so that a failure caught while memory is short
// records without copying.
void record_failure(Pipeline& p, std::string message) {
  if (!message.empty()) {
    std::lock_guard<std::mutex> lock(p.error_mutex);
    if (p.first_error.empty()) p.first_error = std::move(message);
  }
  p.stop.store(true);
  {
    std::lock_guard<std::mutex> lock(p.queue_mutex);
    p.queue_cv.notify_all();
  }
  std::lock_guard<std::mutex> lock(p.results_mutex);
  p.results_cv.notify_all();
  p.room_cv.notify_all();
}

// The reader's own state.
struct Reader {
  EncodeBatch batch;
  uint64_t bytes = 0;
  uint64_t skipped = 0;
  SkippedRecords passed_over;
  bool go_on = true;
};

void start_batch(const Pipeline& p, Reader& r, uint64_t seq) {
  r.batch = EncodeBatch{};
  r.batch.seq = seq;
  r.batch.texts.reserve(static_cast<size_t>(std::min(p.batch_docs, kMaxReservedTexts)));
  r.bytes = 0;
}

// Moves the reader's batch into the queue, waiting for room; false once the
// call is stopping.
bool push_encode_batch(Pipeline& p, Reader& r) {
  if (r.batch.texts.empty()) return true;
  const uint64_t seq = r.batch.seq;
  {
    std::unique_lock<std::mutex> lock(p.queue_mutex);
    p.queue_cv.wait(lock, [&] { return p.stop.load() || p.queue.size() < p.queue_bound; });
    if (p.stop.load()) return false;
    p.queue.push_back(std::move(r.batch));
    p.peaks.queued_batches = std::max<uint64_t>(p.peaks.queued_batches, p.queue.size());
    p.queue_cv.notify_all();
  }
  start_batch(p, r, seq + 1);
  return true;
}

void collect_record_into_batch(Pipeline& p, Reader& r, const std::string& text) {
  if (!r.go_on || p.stop.load()) return;
  std::string_view kept;
  const DocumentFate fate = filter_document(text, p.settings, kept);
  if (fate == DocumentFate::kIgnored) return;
  if (fate == DocumentFate::kSkipped) {
    ++r.skipped;
    return;
  }
  r.bytes += kept.size();
  r.batch.texts.emplace_back(kept);
  if (r.batch.texts.size() >= p.batch_docs || r.bytes >= p.batch_bytes) {
    if (!push_encode_batch(p, r)) r.go_on = false;
  }
}

// A failure thrown on one of the call's threads (running out of memory):
// recorded like any other, naming what that thread was doing.
void record_caught_failure(Pipeline& p, const char* doing) {
  record_failure(p, caught_failure_message([&] {
                   return std::string(doing) + " input file: " + redact_url_userinfo(p.task.id);
                 }));
}

void read_encode_batches(Pipeline& p) {
  Reader r;
  try {
    start_batch(p, r, 0);
    std::string read_err;
    const bool ok = for_each_input_record(
        p.task.local_path, p.task.download_folder.get(), p.settings.text_field,
        [&](const std::string& text) { collect_record_into_batch(p, r, text); }, read_err,
        &r.passed_over);
    if (ok && r.go_on && !p.stop.load() && !push_encode_batch(p, r)) r.go_on = false;
    if (!ok) {
      record_failure(p, read_err.empty()
                            ? "failed to read input file: " + redact_url_userinfo(p.task.id)
                            : read_err);
    }
  } catch (...) {
    record_caught_failure(p, "reading");
  }
  {
    std::lock_guard<std::mutex> lock(p.skipped_mutex);
    p.skipped_total = r.skipped;
    p.passed_over = r.passed_over;
  }
  std::lock_guard<std::mutex> lock(p.queue_mutex);
  p.reader_done = true;
  p.queue_cv.notify_all();
}

void encode_batches(Pipeline& p) {
  TokenPieceCache cache;
  reserve_piece_cache(cache, p.budgets);
  while (true) {
    EncodeBatch batch;
    {
      std::unique_lock<std::mutex> lock(p.queue_mutex);
      p.queue_cv.wait(lock, [&] { return p.stop.load() || !p.queue.empty() || p.reader_done; });
      if (p.queue.empty()) break;
      batch = std::move(p.queue.front());
      p.queue.pop_front();
      p.queue_cv.notify_all();  // the reader may wait for room
    }
    // After a stop nothing more reaches the sink: the queue is only drained.
    if (p.stop.load()) continue;

    EncodedBatch out;
    out.seq = batch.seq;
    uint64_t text_bytes = 0;
    for (const std::string& text : batch.texts) text_bytes += text.size();
    out.tokens.reserve(static_cast<size_t>(text_bytes / 4 + 2 * batch.texts.size()));
    for (const std::string& text : batch.texts) {
      encode_document(text, p.encoder, p.signature, cache, out.tokens);
      ++out.docs;
    }
    out.token_count = out.tokens.size();
    batch = EncodeBatch{};  // its texts are no longer needed while this thread waits
    bound_piece_cache(cache, p.budgets.cache_entry_limit);

    std::unique_lock<std::mutex> lock(p.results_mutex);
    // The batch the calling thread needs next is always let in, so the
    // window cannot stall it.
    p.room_cv.wait(lock, [&] { return p.stop.load() || out.seq < p.next_seq + p.results_bound; });
    if (p.stop.load()) continue;
    p.results.emplace(out.seq, std::move(out));
    p.peaks.waiting_results = std::max<uint64_t>(p.peaks.waiting_results, p.results.size());
    p.results_cv.notify_all();
  }
}

void encode_batches_worker(Pipeline& p) {
  try {
    encode_batches(p);
  } catch (...) {
    record_caught_failure(p, "encoding");
  }
  std::lock_guard<std::mutex> lock(p.results_mutex);
  ++p.finished;
  p.results_cv.notify_all();
}

// Hands the encoded batches to the sink in batch order until the encode
// threads are done or the call stops; what it handed over is in `result`.
void hand_over_in_order(Pipeline& p, const TokenSink& sink, uint64_t started, PartResult& result,
                        const DocsProgress& progress, uint64_t& unreported) {
  while (true) {
    EncodedBatch next;
    {
      std::unique_lock<std::mutex> lock(p.results_mutex);
      p.results_cv.wait(lock, [&] {
        return p.stop.load() || p.results.count(p.next_seq) != 0 || p.finished == started;
      });
      const auto it = p.results.find(p.next_seq);
      if (p.stop.load() || it == p.results.end()) break;
      next = std::move(it->second);
      p.results.erase(it);
      ++p.next_seq;
      p.room_cv.notify_all();
    }
    std::string sink_err;
    if (!sink(next.tokens, sink_err)) {
      record_failure(p, std::move(sink_err));
      break;
    }
    result.docs += next.docs;
    result.tokens += next.token_count;
    unreported += next.docs;
    if (unreported >= kProgressDocsStep && progress) {
      progress(unreported);
      unreported = 0;
    }
  }
}

}  // namespace

uint64_t derive_stream_target_bytes(uint64_t file_size, uint64_t threads) {
  if (file_size == 0) return kMinBatchBytes;
  const uint64_t parts = std::min<uint64_t>(4 * std::max<uint64_t>(threads, 1), kMaxParts);
  const uint64_t target = file_size / parts + (file_size % parts != 0 ? 1 : 0);
  return std::clamp(target, kMinBatchBytes, kMaxBatchBytes);
}

uint64_t parallel_queue_bound(uint64_t threads) { return std::max<uint64_t>(4 * threads, 8); }

bool encode_file_parallel(const FileTask& task, const Args& settings,
                          const TokenizerEncoder& encoder, const PartSignature& signature,
                          const TokenSink& sink, uint64_t encode_threads,
                          const FileBudgets& budgets, PartResult& result,
                          const DocsProgress& progress, std::string& err, ParallelPeaks* peaks) {
  Pipeline p{.task = task, .settings = settings, .encoder = encoder, .signature = signature,
             .budgets = budgets};
  p.batch_docs = std::max<uint64_t>(1, settings.encode_batch_size);
  p.batch_bytes = derive_stream_target_bytes(task.size, encode_threads);
  p.queue_bound = parallel_queue_bound(encode_threads);
  p.results_bound = p.queue_bound;

  std::thread reader;
  std::vector<std::thread> encoders;
  encoders.reserve(static_cast<size_t>(encode_threads));
  // Made before each thread: a thread that finds no memory left can only
  // move it.
  const auto refusal = [&task] {
    return "out of memory while starting an encode thread for input file: " +
           redact_url_userinfo(task.id);
  };
  try {
    reader = std::thread([&p, message = refusal()]() mutable {
      if (!claim_new_thread_runtime()) return record_failure(p, std::move(message));
      read_encode_batches(p);
    });
    for (uint64_t i = 0; i < encode_threads; ++i) {
      encoders.emplace_back([&p, message = refusal()]() mutable {
        if (!claim_new_thread_runtime()) return record_failure(p, std::move(message));
        encode_batches_worker(p);
      });
    }
  } catch (const std::exception& e) {
    record_failure(p, text_or_empty([&] {
      if (thread_refused_for_memory(e)) return refusal();
      return "failed to start encode threads (" + std::string(e.what()) +
             ") for input file: " + redact_url_userinfo(task.id);
    }));
  }
  const uint64_t started = encoders.size();

  uint64_t unreported = 0;
  try {
    hand_over_in_order(p, sink, started, result, progress, unreported);
  } catch (...) {
    record_caught_failure(p, "writing the ids of");
  }

  if (reader.joinable()) reader.join();
  for (std::thread& t : encoders) t.join();
  if (unreported > 0 && progress) progress(unreported);
  {
    std::lock_guard<std::mutex> lock(p.skipped_mutex);
    result.skipped = p.skipped_total;
    result.passed_over = p.passed_over;
  }
  if (peaks != nullptr) *peaks = p.peaks;
  if (p.stop.load()) {
    std::lock_guard<std::mutex> lock(p.error_mutex);
    if (!p.first_error.empty()) {
      err = p.first_error;
    } else if (err.empty()) {
      err = "failed to process file: " + redact_url_userinfo(task.id);
    }
    return false;
  }
  result.reused = false;
  return true;
}

}  // namespace vornix::tokenize::detail
