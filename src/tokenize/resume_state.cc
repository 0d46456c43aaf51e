#include "tokenize/resume_state.h"

#include <mutex>

#include "tokenize/meta_json.h"
#include "tokenize/shard_files.h"

namespace vornix::tokenize {

bool prepare_run_output(const OutputPaths& paths, const std::string& signature, bool resume,
                        const std::vector<FileTask>& tasks, ShardWriter& writer,
                        ResumeState& state, std::string& err) {
  state = ResumeState{};
  if (!detail::check_recorded_inputs(tasks, CompletionMap{}, err)) return false;

  uint64_t ids_in_shards = 0;
  if (resume) {
    std::vector<ShardFile> files;
    if (!list_shard_files(paths.shard_dir, files, err)) return false;
    for (const ShardFile& f : files) ids_in_shards += f.size / writer.dtype_bytes;
  }

  const std::string list_path = paths.completed_list.string();
  if (!detail::init_completion_records(list_path, signature, resume, ids_in_shards,
                                       state.completions, state.list, err)) {
    return false;
  }
  if (state.list.kept) {
    if (!detail::check_recorded_inputs(tasks, state.completions, err)) return false;
    if (!detail::check_records_have_inputs(tasks, state.completions, err)) return false;
    if (state.list.recorded_tokens > ids_in_shards) {
      err = resume_mismatch_message(state.list.recorded_tokens, ids_in_shards);
      return false;
    }
    if (state.list.unreadable_lines > 0 && ids_in_shards > state.list.recorded_tokens) {
      err = "completion list has " + std::to_string(state.list.unreadable_lines) +
            " unreadable record lines and the shards hold ids beyond its records, so it is not "
            "known which of them are finished; a run without resume starts afresh: " +
            list_path;
      return false;
    }
  }

  if (!remove_stale_meta_json(paths.meta_json.string(), err)) return false;

  std::lock_guard<std::mutex> lock(writer.mutex);
  if (!writer.initialize_locked(state.list.kept, state.list.recorded_tokens, err)) return false;
  state.cut_tokens = writer.cut_tokens;
  return true;
}

}  // namespace vornix::tokenize
