#pragma once
// The completion list "cache/completed.list": which input files a run has
// finished, under the signature of the run's settings. Text, lines ended by
// a line feed:
//
//   signature=<run signature>
//   # path size mtime docs skipped tokens
//   "<id>"\t<size>\t<mtime>\t<docs>\t<skipped>\t<tokens>     one per finished file
//
// The id is quoted (a backslash before every '"' and '\'; nothing else is
// escaped) and carries no URL credentials. Records stand in the order in
// which the files' ids stand in the shards, and their tokens add up to the
// length of the shard stream that they cover (tokenize/shard_writer.h).

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/held_folder.h"
#include "tokenize/file_task.h"

namespace vornix::tokenize {

// One loaded record line.
struct CompletionRecord {
  uint64_t size = 0;
  int64_t mtime = 0;
  uint64_t docs = 0;
  uint64_t skipped = 0;
  uint64_t tokens = 0;
  bool valid = false;  // true when read from a well-formed line
};

// completion_key of the id -> its latest record.
using CompletionMap = std::unordered_map<std::string, CompletionRecord>;

// What read_completion_records found in the list.
struct CompletionListInfo {
  bool kept = false;              // loaded under the run's signature; the run continues it
  uint64_t record_lines = 0;      // record lines read, repeated ids included
  uint64_t recorded_tokens = 0;   // their tokens summed: the shard prefix they cover
  uint64_t unreadable_lines = 0;  // complete lines skipped as malformed
  bool torn_line_cut = false;     // a last line without its line feed is (to be) cut off
  uint64_t complete_bytes = 0;    // the list's bytes up to its last line feed
  bool rewrite = false;           // the list is (to be) restarted with its header lines
  std::string repeated_id;        // the first record line's id whose input a line before names
};

// The key that matches a record to an input: the id without URL
// credentials, normalized for compare. Both sides use it.
std::string completion_key(const std::string& id);

// '"' + id with '\' before every '"' and '\' + '"'.
std::string quote_completion_id(const std::string& id);

// One record line, line feed included; the id is written without credentials.
std::string format_completion_record(const FileTask& task, const PartResult& result);

// Reads a record line (no line feed; one trailing carriage return allowed)
// as whitespace-separated fields: the id (quoted, or unquoted up to the next
// blank), then size, mtime, docs, skipped, tokens as decimal numbers (an
// optional sign; a minus only for mtime). Text after the sixth number is
// ignored. False for a line that does not hold all six.
bool parse_completion_record(std::string_view line, std::string& id, CompletionRecord& record);

namespace detail {

// Reads the list at `list_path` and tells in `info` what settling it will
// do; changes nothing, so that a run refused by a later check leaves the
// list as it was.
// With `resume` and a list headed by `signature`: loads every record line
// (a later line for the same key wins, and the first such line's id is
// kept in `info.repeated_id`) and marks a torn last line for the cut;
// `info.kept` is set. With `resume` and a list under another signature
// that holds record lines: fails with "completion list was written with
// other settings: <what differs>; a run without resume starts afresh and
// removes the old shards: " + list path. With `resume`, no list (or an
// empty one) and `shard_ids_present` ids in the shards: fails likewise,
// since nothing would tell which inputs those ids belong to. Otherwise the
// list is marked for a restart. A signature line with one trailing carriage
// return matches; one without its line feed is kept but marked for a
// rewrite, so that no record joins it.
bool read_completion_records(const std::string& list_path, const std::string& signature,
                             bool resume, uint64_t shard_ids_present, CompletionMap& completions,
                             CompletionListInfo& info, std::string& err);

// Does what read_completion_records marked: creates the list's folder,
// restarts the list (its two header lines replace it atomically) or cuts
// its torn last line, then removes the temporaries that a killed restart
// left. Messages about writing end in ": " and the system's reason.
// Everything is done relative to `folder`, the list's own folder held open.
bool settle_completion_list(const HeldFolder& folder, const std::string& list_path,
                            const std::string& signature, const CompletionListInfo& info,
                            std::string& err);

// read_completion_records, then settle_completion_list in the list's
// folder (created when missing).
bool init_completion_records(const std::string& list_path, const std::string& signature,
                             bool resume, uint64_t shard_ids_present, CompletionMap& completions,
                             CompletionListInfo& info, std::string& err);

// True, with `result` set to the record's counts and `reused`, when the map
// holds a record for the task whose size and mtime equal the task's.
bool completion_is_reusable(const FileTask& task, const CompletionMap& completions,
                            PartResult& result);

// Appends the task's record line under `list_mutex` and syncs it. On a
// failure the list is cut back to where it was ("failed to append
// completion list: " + path when it cannot be opened, "failed to flush
// completion list: " + path when the line cannot be written and synced,
// each followed by ": " and the system's reason). A link at `list_path` is
// not followed.
// The list must exist: settle_completion_list made it.
bool append_completion_record(const std::string& list_path, const FileTask& task,
                              const PartResult& result, std::mutex& list_mutex, std::string& err);
// The same for the list in the held `folder` (`list_path` names it in
// messages): a folder moved away meanwhile is still the one appended to.
bool append_completion_record(const HeldFolder& folder, const std::string& list_path,
                              const FileTask& task, const PartResult& result,
                              std::mutex& list_mutex, std::string& err);
// Both of the above: the list `name` in the folder open as `dir_fd`.
bool append_record_at(int dir_fd, const std::string& name, const std::string& list_path,
                      const FileTask& task, const PartResult& result, std::mutex& list_mutex,
                      std::string& err);

// Checks before any work: no two inputs share a completion key (ids that
// differ only in URL credentials), and no recorded input has changed its
// size or mtime since its record was written (its old ids are in the
// shards, so tokenizing it again would put it there twice).
bool check_recorded_inputs(const std::vector<FileTask>& tasks, const CompletionMap& completions,
                           std::string& err);

// Checks before any work that every record with ids names one of `tasks`:
// the ids of a recorded input that is no longer among them are in the
// shards, so the run could not end with totals that agree.
bool check_records_have_inputs(const std::vector<FileTask>& tasks,
                               const CompletionMap& completions, std::string& err);

}  // namespace detail
}  // namespace vornix::tokenize
