// The counting worker: one task at a time, from the queue to a chunk file.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/caught_failure.h"
#include "base/config.h"
#include "input/http_url.h"
#include "tokenizer/file_write.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/counting_state.h"
#include "train/saturating.h"
#include "train/top_k_cut.h"

namespace {

// Documents are added to the progress line in steps, to keep its shared
// counters cheap.
constexpr uint64_t kProgressStepDocs = 127;

enum class OnDisk { absent, whole, damaged };

// A chunk already on disk for this id. It is read and checked whole, as the
// merge will read it, while the batch's documents are still in hand to count
// it again: a chunk damaged inside its data would otherwise fail every later
// merge. Its header must also count the batch's documents (every document of
// a batch is counted once), or it holds another batch's counts (a chunk
// copied over this one's name, a header written into) and would put wrong
// totals into the merge. This costs one inflate per reused chunk, on the
// workers in parallel, against the counting it saves. A file-system error on
// the existence test counts as absent: the batch is counted and the write
// reports a real problem. `name` is the chunk's name in the folder open as
// `dir_fd` (AT_FDCWD: its path), the folder the run writes its chunks into.
OnDisk chunk_on_disk(int dir_fd, const std::string& name, uint64_t batch_docs,
                     ChunkHeader& header) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, 0) != 0) return OnDisk::absent;
  ChunkRecords records;
  if (!read_chunk_records_in(dir_fd, name, records) || records.header.docs != batch_docs) {
    return OnDisk::damaged;
  }
  header = records.header;
  return OnDisk::whole;
}

// Entries to size a batch table for: twice the cut size (1024 without a
// cut), but no more than the batch has bytes, since every word takes at
// least one. So tables stay proportional to the text in memory, however
// many workers run.
uint64_t table_reserve(const CountingState& state, const ChunkTask& task) {
  const uint64_t cut = batch_cut_size(state.config, state.local_cap);
  const uint64_t wanted = saturating_add(saturating_mul(cut == 0 ? 1024 : cut, 2), 16);
  uint64_t bytes = 16;
  for (const std::string& doc : task.docs) bytes = saturating_add(bytes, doc.size());
  return std::min(wanted, bytes);
}

ChunkCounts count_task(CountingState& state, const ChunkTask& task, uint64_t& docs) {
  BatchCounts table;
  table.counts.reserve(table_reserve(state, task));
  docs = 0;
  uint64_t since_cut = 0;
  uint64_t reported = 0;
  for (const std::string& text : task.docs) {
    state.process_text(text, table, docs, since_cut, state.local_cap);
    if (docs - reported > kProgressStepDocs) {
      state.progress.add(0, docs - reported);
      reported = docs;
    }
  }
  if (docs > reported) state.progress.add(0, docs - reported);
  const uint64_t k = batch_cut_size(state.config, state.local_cap);
  if (k != 0) table.counts = reduce_top_k(table.counts, k);
  return std::move(table.counts);
}

void finish_task(CountingState& state, const ChunkTask& task, uint64_t docs) {
  add_saturating(state.docs, docs);
  state.per_input[task.file_index].pending.fetch_sub(1);
  state.complete_if_done(task.file_index);
}

// Counts (or, on resume, takes over) one task's chunk. False with a message.
bool run_task(CountingState& state, ChunkTask& task, std::string& err) {
  const std::string path = chunk_path_for_id(state.config, task.id);
  const bool held = state.chunk_dir_fd >= 0;
  const int dir_fd = held ? state.chunk_dir_fd : AT_FDCWD;
  const std::string name = held ? chunk_file_name(task.id) : path;
  bool damaged = false;
  if (state.config.resume) {
    ChunkHeader header;
    const OnDisk found = chunk_on_disk(dir_fd, name, task.docs.size(), header);
    if (found == OnDisk::whole) {
      state.progress.add(0, header.docs);
      state.reused.fetch_add(1);
      finish_task(state, task, header.docs);
      return true;
    }
    // A damaged or foreign chunk's documents are still in hand: count them again.
    damaged = found == OnDisk::damaged;
  }
  uint64_t docs = 0;
  const ChunkCounts table = count_task(state, task, docs);
  std::vector<std::string>().swap(task.docs);  // the texts are not needed past here
  if (!write_chunk_file_in(dir_fd, name, table, docs)) {
    err = "failed to write chunk: " + path + system_reason(errno);
    return false;
  }
  if (damaged) state.recounted.fetch_add(1);
  finish_task(state, task, docs);
  return true;
}

}  // namespace

void count_chunk_worker(CountingState& state) {
  ChunkTask task;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(state.queue_mutex);
        state.queue_changed.wait(lock, [&] {
          return state.stop.load() || !state.queue.empty() || state.producer_done;
        });
        if (state.stop.load() || state.queue.empty()) return;
        task = std::move(state.queue.front());
        state.queue.pop_front();
      }
      state.queue_changed.notify_all();  // the reader may wait for room
      std::string err;
      if (!run_task(state, task, err)) {
        state.fail(std::move(err));
        return;
      }
    }
  } catch (...) {
    // Stops the run like any failed task; no chunk file is written for it.
    state.fail(caught_failure_message([&] {
      return "counting input file: " + redact_url_userinfo(state.inputs[task.file_index].id);
    }));
  }
}
