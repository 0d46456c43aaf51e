/*
 * Runs the file phase. run_file_phase starts the worker threads and joins them. Each worker claims
 * task indices from the shared atomic counter and either takes a matching completion record or
 * tokenizes the file into its own FileRun. It then commits the file through writer.commit_run,
 * with a callback that appends the file's completion record. Workers share results (one slot per
 * task), the failed flag that stops further claims, and first_error, where only the first message
 * is kept. prescan_total_docs is separate: a single-threaded pass that counts the documents the
 * pipeline would keep.
 */
#include "tokenize/file_workers.h"

#include <memory>
#include <system_error>
#include <thread>

#include "base/caught_failure.h"
#include "base/thread_runtime.h"
#include "input/http_url.h"
#include "input/text_records.h"
#include "tokenize/document_rules.h"
#include "tokenize/file_pipeline.h"
#include "tokenize/file_run.h"

namespace vornix::tokenize {

namespace {

// The prescan gathers this many kept documents before adding them to the tracker, which keeps
// tracker calls rare on large files.
constexpr uint64_t kPrescanDocsStep = 512;

// Taken by value and moved in, so that a failure caught while memory is
// short records without copying.
void record_failure(FilePhase& phase, std::string message) {
  // The flag is set before taking the lock, so other workers stop claiming at once. Under the lock
  // only the first message is stored and later ones are dropped.
  phase.failed.exchange(true);
  std::lock_guard<std::mutex> lock(phase.error_mutex);
  if (phase.first_error.empty()) phase.first_error = std::move(message);
}

// Tokenizes and commits one file: false with the message in `err`.
bool tokenize_file(FilePhase& phase, const FileTask& task, FileRun& run, const TokenSink& sink,
                   const ReportDocsProgress& report, PartResult& result, std::string& err) {
  try {
    // The pipeline pushes ids through `sink` into `run`. If it fails, the ids gathered so far are
    // dropped before returning.
    if (!detail::process_file_to_shards(task, phase.settings, phase.encoder, phase.signature,
                                        sink, phase.encode_threads, result, report, err)) {
      run.discard();
      return false;
    }
    return phase.writer.commit_run(
        run,
        [&](std::string& record_err) {
          // With a held cache folder, the record is written relative to that folder's descriptor;
          // otherwise it is written by path.
          if (phase.cache_folder != nullptr) {
            return detail::append_completion_record(*phase.cache_folder,
                                                    phase.completed_list_path, task, result,
                                                    phase.completion_mutex, record_err);
          }
          return detail::append_completion_record(phase.completed_list_path, task, result,
                                                  phase.completion_mutex, record_err);
        },
        err);
  } catch (...) {
    // Nothing of the file stays: its ids are dropped (cut off the shards for
    // a direct run) and it gets no record, so a resumed run tokenizes it.
    err = caught_failure_message(
        [&] { return "tokenizing input file: " + redact_url_userinfo(task.id); });
    run.discard();
    return false;
  }
}

// One FileRun per worker, chosen by mode: direct into the writer, buffered spilling into the held
// cache folder, or buffered spilling into spill_dir by path.
void work_on_files(FilePhase& phase) {
  // One run serves every file of this worker.
  const std::unique_ptr<FileRun> run =
      phase.direct_runs    ? std::make_unique<FileRun>(phase.writer)
      : phase.cache_folder ? std::make_unique<FileRun>(phase.writer.dtype_bytes,
                                                       phase.run_memory_bytes, *phase.cache_folder)
                           : std::make_unique<FileRun>(phase.writer.dtype_bytes,
                                                       phase.run_memory_bytes, phase.spill_dir);
  const ReportDocsProgress report{phase.progress};
  const TokenSink sink = [&run](const std::vector<uint32_t>& ids, std::string& err) {
    return run->append(ids, err);
  };

  // The flag is checked only before claiming, so after a failure no new file starts, while files
  // already under way in other workers run to their end.
  while (!phase.failed.load()) {
    // fetch_add hands each index to exactly one worker. Once the index passes the task count, the
    // worker returns.
    const uint64_t i = phase.next_task.fetch_add(1);
    if (i >= phase.tasks.size()) return;
    const FileTask& task = phase.tasks[i];
    PartResult result;
    std::string err;

    if (phase.settings.resume && detail::completion_is_reusable(task, phase.completions, result)) {
      phase.results[i] = result;
      // A reused file adds its file and all its documents to the progress line at once. A
      // tokenized file has already reported its documents through `report` while encoding, so only
      // the file is added below.
      phase.progress.add(1, result.docs);
      continue;
    }
    if (tokenize_file(phase, task, *run, sink, report, result, err)) {
      phase.results[i] = result;
      phase.progress.add(1, 0);
    } else {
      record_failure(phase, std::move(err));
    }
  }
}

}  // namespace

void ReportDocsProgress::operator()(uint64_t docs) const {
  // Zero is filtered out here so that callers can report unconditionally.
  if (docs > 0) progress.add(0, docs);
}

void tokenize_files_worker(FilePhase& phase) {
  try {
    // Anything that escapes work_on_files, outside tokenize_file's own catch, still fails the
    // phase instead of ending the thread.
    work_on_files(phase);
  } catch (...) {
    record_failure(phase, caught_failure_message("running a file worker"));
  }
}

void run_file_phase(FilePhase& phase, uint64_t file_threads) {
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(file_threads));
  try {
    for (uint64_t t = 0; t < file_threads; ++t) {
      // Made here: a thread that finds no memory left can only move it.
      std::string refusal = "out of memory while starting file worker thread " +
                            std::to_string(t + 1) + " of " + std::to_string(file_threads);
      workers.emplace_back([&phase, refusal = std::move(refusal)]() mutable {
        // If the thread cannot get its runtime, it records the prepared message and exits without
        // claiming any task.
        if (!claim_new_thread_runtime()) return record_failure(phase, std::move(refusal));
        tokenize_files_worker(phase);
      });
    }
  } catch (const std::exception& e) {
    // Threads started before the throw keep working and are joined below. The message numbers the
    // thread that failed as workers.size() + 1, so with two started and the third refused it reads
    // "3 of N".
    record_failure(phase, text_or_empty([&] {
      if (!thread_refused_for_memory(e)) {
        return "failed to start file worker thread: " + std::string(e.what());
      }
      return "out of memory while starting file worker thread " +
             std::to_string(workers.size() + 1) + " of " + std::to_string(file_threads);
    }));
  }
  // Every thread that did start is joined, even after a start failure, so none outlives `phase`.
  for (std::thread& t : workers) t.join();
}

namespace detail {

bool prescan_total_docs(const std::vector<FileTask>& tasks, const Args& settings,
                        uint64_t& total_docs, std::string& err, SkippedRecords* without) {
  total_docs = 0;
  ProgressTracker tracker(tasks.size(), "scanning", 1000, "files");
  for (const FileTask& task : tasks) {
    uint64_t count = 0;
    uint64_t reported = 0;
    auto count_prescan_record = [&](const std::string& text) {
      // This is the same keep rule the pipeline uses: empty text, or fewer than min_chars code
      // points, does not count.
      if (text.empty() || utf8_char_count(text) < settings.min_chars) return;
      if (++count - reported >= kPrescanDocsStep) {
        tracker.add(0, count - reported);
        reported = count;
      }
    };
    std::string read_err;
    SkippedRecords file_without;
    bool ok = false;
    try {
      ok = for_each_input_record(task.local_path, task.download_folder.get(), settings.text_field,
                                 count_prescan_record, read_err, &file_without);
    } catch (...) {
      err = caught_failure_message(
          [&] { return "scanning input file: " + redact_url_userinfo(task.id); });
      return false;
    }
    if (!ok) {
      err = read_err.empty() ? "failed to scan input file: " + redact_url_userinfo(task.id)
                             : read_err;
      return false;
    }
    if (count > reported) tracker.add(0, count - reported);
    total_docs += count;
    // The skipped records are merged under the input id with URL credentials removed.
    if (without != nullptr) add_skipped_records(*without, file_without, redact_url_userinfo(task.id));
    tracker.add(1, 0);
  }
  tracker.finish();
  return true;
}

}  // namespace detail
}  // namespace vornix::tokenize
