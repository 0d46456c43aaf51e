#pragma once
// The shard writer: the one writer of a tokenization run's shards (see
// tokenize/shard_files.h for names and layout), and the protocol that keeps
// the shards and the completion list (tokenize/completion_list.h) in
// agreement whenever the process dies.
//
// The invariant. At every moment, the tokens of the completion list's record
// lines, summed in file order, equal the first ids of the shard stream (the
// shards in index order), and the records name the input files in the order
// in which their ids stand in the stream. Whatever lies beyond that prefix is
// the torn tail of a file that was never recorded.
//
// How a run keeps it, with any number of file workers and in both encode
// modes:
//  1. A file's ids never reach the shards while the file is being read. The
//     per-file pipeline hands them to a FileRun (tokenize/file_run.h), its
//     sink: held in memory up to a budget, spilled beyond it to an unnamed
//     temporary file in the cache folder (gone when the process ends).
//  2. When the file is done, commit_run() takes the writer's mutex and, in
//     that one hold, writes the whole run after the end of the stream
//     (rotating shards as needed), syncs the shards it touched and the shard
//     folder when a shard was created or removed, and only then calls the
//     record callback, which appends the file's line to the list and syncs
//     it (append_completion_record). Runs and records therefore land in the
//     same order, and no other run's ids come between a run and its record.
//  3. A failed write, sync or record (running out of memory in them
//     included) cuts the stream back to where the run began, so the next
//     commit starts at a recorded boundary again; the failed file gets no
//     record and the job stops as it does on any failure.
//     When even the cut fails, the writer refuses every later commit.
//  4. A direct run (FileRun built on the writer) streams its ids into the
//     shards as they come, to spare a spill of one large file: it holds the
//     end of the stream alone from its first id until it is committed or
//     dropped; buffered commits wait meanwhile. A dropped direct run is cut
//     off again. The job uses it only when it runs a single file worker.
//  5. On resume (initialize_locked with resume), the ids beyond the list's
//     token total are cut: the shard that holds the boundary is truncated to
//     it and the shards wholly beyond it are removed. With no id recorded,
//     every shard goes and the stream starts again at shard 0. A torn last
//     line of the list (no line feed) is ignored and cut off once every
//     check has passed (settle_completion_list), so its file is tokenized
//     again.
//  6. So the shards of a folder that records ids are always numbered from 0
//     without a gap, every shard but the last on disk holds exactly
//     `max_tokens_per_shard` ids (a shard is closed only when full), the last
//     at most that many plus part of one id (a write cut short), and
//     together they hold at least the recorded ids: check_resumable_shards.
//     Anything else is damage, or shards written under another limit; the
//     resume stops before anything is changed.
//  What a resumed run must do first, in order, is in tokenize/resume_state.h.
//
// Locks: commit_run holds the writer's mutex while it calls the record
// callback, which takes the completion list's mutex; nothing takes them in
// the other order.
//
// Failures return false with the message in `err`; the writer prints nothing.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "tokenize/shard_files.h"

namespace vornix::tokenize {

class FileRun;

// One shard of the finished stream.
struct ShardInfo {
  std::string file;         // bare file name, as found on disk
  uint64_t num_tokens = 0;  // ids in it
};

// Called by commit_run once the run's ids are synced: records the file
// durably (append_completion_record) or returns false with a message.
using CommitRecord = std::function<bool(std::string& err)>;

// "resume state mismatch: completed.list tokens=R, existing shards tokens=S;
// SHARD. Please run with RESUME_OFF or clean output dir.", where SHARD names
// the shard that lost the ids ("shard file missing: PATH", "shard file
// short: PATH (N ids)") and RESUME_OFF is how the caller turns resume off.
std::string resume_mismatch_message(uint64_t recorded_tokens, uint64_t shard_tokens,
                                   const std::string& shard, const std::string& resume_off);

// Fails unless `files` (list_shard_files of `shard_dir`) are shards that
// this writer could have left with `recorded_tokens` ids recorded (step 6
// above), naming the first disagreement: "shard file missing (the next one
// is NAME): PATH", "corrupt shard file (size not aligned to dtype): PATH",
// "shard holds N ids, more than max_tokens_per_shard=M: PATH", "shard holds
// N ids, but NAME follows it and every shard before the last holds
// max_tokens_per_shard=M: PATH", or resume_mismatch_message (naming
// `resume_off`). With no id recorded any shards pass: none of their ids is
// kept.
bool check_resumable_shards(const std::filesystem::path& shard_dir,
                            const std::vector<ShardFile>& files, uint32_t dtype_bytes,
                            uint64_t max_tokens_per_shard, uint64_t recorded_tokens,
                            const std::string& resume_off, std::string& err);

// True when `text` ends with `suffix` byte for byte (always for "").
bool ends_with(const std::string& text, const std::string& suffix);

class ShardWriter {
 public:
  // `max_tokens_per_shard` must be at least 1 and `dtype_bytes` 2 or 4;
  // initialize_locked refuses anything else.
  ShardWriter(std::filesystem::path shard_dir, uint32_t dtype_bytes, uint64_t max_tokens_per_shard);
  ~ShardWriter();  // closes an open shard without recording it
  ShardWriter(const ShardWriter&) = delete;
  ShardWriter& operator=(const ShardWriter&) = delete;

  // Opens `shard_dir` (its last name not followed) once; every shard is
  // made, opened, cut and removed relative to it from then on, so a folder
  // swapped for a link meanwhile is not written through. Called by
  // initialize_locked when nothing is held yet.
  bool hold_folder(std::string& err);

  // Resets the writer and prepares the folder; the caller holds `mutex`.
  // Fresh (resume false): removes every shard file of the folder (names that
  // parse as shards only; best effort) and creates shard 0. Resume: fails,
  // changing nothing, unless check_resumable_shards passes; then keeps
  // exactly the first `recorded_tokens` ids: the shard holding that boundary
  // is truncated to it and reopened for appending, later shards are removed,
  // and `cut_tokens` tells how many ids went. With `recorded_tokens` 0 every
  // shard is removed and shard 0 created.
  bool initialize_locked(bool resume, uint64_t recorded_tokens, std::string& err);

  // Creates shard `shard_index`, exclusively: an existing file is never
  // truncated. The caller holds `mutex`.
  bool open_new_shard_locked(std::string& err);

  // Appends `ids` to the stream as one unbroken run, rotating shards at
  // `max_tokens_per_shard`; nothing is synced. Outside the tests this is only
  // called by a direct FileRun. An empty list returns true at once.
  bool append_tokens(const std::vector<uint32_t>& ids, std::string& err);

  // The commit of one file (steps 2 to 4 above). The run is empty afterwards,
  // whatever the result.
  bool commit_run(FileRun& run, const CommitRecord& record, std::string& err);

  // Closes and syncs the open shard and lists it (also with 0 ids). Fails
  // with "no shards written" when there is none. May be called again; it
  // returns the same list.
  bool finalize(std::vector<ShardInfo>& shards_out, uint64_t& total_out, std::string& err);

  // For a direct FileRun: waits until no other direct run holds the end of
  // the stream and takes it. Fails when the writer refuses commits.
  bool begin_direct_run(std::string& err);
  // Gives the end of the stream back and cuts the direct run's ids off it.
  void drop_direct_run();

  std::filesystem::path shard_dir;
  HeldFolder folder;             // shard_dir, once held
  uint32_t dtype_bytes = 2;
  uint64_t max_tokens_per_shard = 0;
  std::string resume_off = "--no-resume";  // how the caller turns resume off, for messages
  uint64_t shard_index = 0;      // index of the open shard
  uint64_t shard_tokens = 0;     // ids in the open shard
  uint64_t total_tokens = 0;     // ids in every shard the writer knows
  uint64_t cut_tokens = 0;       // ids cut off the end since initialize_locked
  std::filesystem::path current_path;
  int fd = -1;                   // the open shard, or -1
  std::string u16_buffer;        // 2-byte elements of one append, reused
  std::vector<ShardInfo> shards; // closed shards, or found on resume and not reopened
  std::mutex mutex;              // guards everything above and below

 private:
  bool write_elements_locked(const char* bytes, uint64_t count, std::string& err);
  bool write_run_locked(const FileRun& run, std::string& err);
  bool rotate_locked(std::string& err);
  bool sync_locked(std::string& err);
  bool cut_to_locked(uint64_t keep, std::string& err);
  // Cuts back to `keep` after a failed commit; on failure the writer breaks.
  void roll_back_locked(uint64_t keep);
  void close_shard_locked();
  // openat of `current_path`'s name in the held folder.
  int open_shard_locked(int flags) const;
  void remove_old_shards_locked();

  std::condition_variable tail_free_;  // a direct run gave the end of the stream back
  bool direct_active_ = false;
  uint64_t direct_start_ = 0;          // total_tokens when the direct run began
  bool dir_dirty_ = false;             // a shard file was created or removed since the last sync
  std::string broken_;                 // non-empty: why commits are refused
};

}  // namespace vornix::tokenize
