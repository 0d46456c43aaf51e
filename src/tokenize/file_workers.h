#pragma once
// The file phase of a tokenization run: worker threads claim the input files
// one at a time, reuse a file's completion record or tokenize the file, and
// commit each file's ids together with its record (tokenize/shard_writer.h);
// and the optional prescan that counts the documents beforehand.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "input/progress_tracker.h"
#include "tokenize/args.h"
#include "tokenize/completion_list.h"
#include "tokenize/file_task.h"
#include "tokenize/run_signature.h"
#include "tokenize/shard_writer.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

// Everything the file workers share. The job fills the first block, which
// nobody changes during the phase; the rest is written by the workers.
struct FilePhase {
  const std::vector<FileTask>& tasks;
  const Args& settings;
  const CompletionMap& completions;
  const TokenizerEncoder& encoder;
  const PartSignature& signature;
  uint64_t encode_threads = 1;       // in-file threads of every file
  std::string completed_list_path{};
  // How a worker holds a file's ids until its commit: streamed into the
  // shards (only with a single worker), or buffered up to
  // `run_memory_bytes` and spilled beyond it into `spill_dir`.
  bool direct_runs = false;
  uint64_t run_memory_bytes = 0;
  std::string spill_dir{};
  // The cache folder held open: records and spills go into it (by path
  // when null).
  const HeldFolder* cache_folder = nullptr;

  ShardWriter& writer;
  ProgressTracker& progress;
  std::vector<PartResult> results{};  // one per task; a worker writes only its claimed entry
  std::atomic<uint64_t> next_task{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex{};
  std::string first_error{};         // under error_mutex
  std::mutex completion_mutex{};     // held by every append to the completion list
};

// Adds encoded documents to the job's progress line (0 adds nothing).
struct ReportDocsProgress {
  ProgressTracker& progress;
  void operator()(uint64_t docs) const;
};

// Runs `file_threads` workers over the phase and joins them all. A worker
// that cannot be started fails the phase like a failed file.
void run_file_phase(FilePhase& phase, uint64_t file_threads);

// The body of one worker: until the tasks run out or any file has failed,
// claims the next task; reuses its record when `resume` is on and the record
// matches, or tokenizes it and commits its ids and record together. A failed
// file sets `failed`, keeps the first message, and gets no record; files
// that other workers have under way still finish.
void tokenize_files_worker(FilePhase& phase);

namespace detail {

// Reads every input once and counts the documents the pipeline will keep
// (non-empty, at least `min_chars` code points), with a "scanning" progress
// line; with `without`, also the records that lacked the text field (the
// first input that held one named by its id without URL credentials). Stops
// at the first file that cannot be read: the reader's message, or "failed
// to scan input file: " + its id without URL credentials.
bool prescan_total_docs(const std::vector<FileTask>& tasks, const Args& settings,
                        uint64_t& total_docs, std::string& err,
                        SkippedRecords* without = nullptr);

}  // namespace detail
}  // namespace vornix::tokenize
