#pragma once
// Bringing the output folder of a run into the state its file workers start
// from: the completion list loaded or restarted, the shards cut back to what
// the list records (or removed on a fresh start), no stale "meta.json".
// Every check that can stop the run comes before the first change, so a
// refused run leaves the folder as it found it.

#include <cstdint>
#include <string>
#include <vector>

#include "tokenize/completion_list.h"
#include "tokenize/file_task.h"
#include "tokenize/output_layout.h"
#include "tokenize/shard_writer.h"

namespace vornix::tokenize {

struct ResumeState {
  CompletionMap completions;  // read by completion_is_reusable; not changed afterwards
  CompletionListInfo list;    // list.kept: the run continues the list and the shards
  uint64_t cut_tokens = 0;    // ids beyond the list cut off the shards
  // "cache", held open: the list is appended to, and spills are made, in it.
  // One the caller holds already is kept; else prepare_run_output opens it.
  HeldFolder cache;
};

// In this order:
//  1. refuses inputs that differ only in URL credentials;
//  2. with `resume`, counts the ids in the shards (nothing changed);
//  3. read_completion_records: stops on a list under other settings that
//     holds records, or on shards without a list (nothing changed);
//  4. when the list is continued: stops on a list that names one input on
//     two lines, on a changed input, on a record of an input that is not
//     among `tasks`, on shards that the writer cannot have left with the
//     list's ids recorded (check_resumable_shards: a missing shard, one of
//     the wrong size, fewer ids than recorded), in a finished folder on
//     shards that are not exactly what "meta.json" lists or a total other
//     than the list's, and on shards that hold more ids than the list while
//     some of its lines are unreadable (the cut would not know where to cut);
//  5. settles the list (cuts a torn last line, or restarts it when it is
//     not continued), then removes a stale "meta.json";
//  6. initializes `writer` (its mutex taken here): continued, cut to the
//     list's total; otherwise fresh, the old shards removed.
// The folder "shards" must exist; `writer` holds it from step 2 on, and
// `state.cache` "cache" (created when missing only in step 5).
bool prepare_run_output(const OutputPaths& paths, const std::string& signature, bool resume,
                        const std::vector<FileTask>& tasks, ShardWriter& writer,
                        ResumeState& state, std::string& err);

}  // namespace vornix::tokenize
