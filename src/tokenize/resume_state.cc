#include "tokenize/resume_state.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "tokenize/meta_json.h"
#include "tokenize/shard_files.h"

namespace vornix::tokenize {

namespace {

namespace fs = std::filesystem;

// A finished folder: "meta.json" lists the shards exactly as they stand and
// the recorded total. Its run ended after its last commit, and every later
// run removes it before it changes a shard, so nothing of an interrupted
// file can lie beyond the records here.
bool check_finished_shards(const OutputPaths& paths, const std::vector<ShardFile>& files,
                           uint32_t dtype_bytes, uint64_t recorded_tokens, std::string& err) {
  std::vector<ShardInfo> listed;
  uint64_t listed_total = 0;
  const std::string meta_path = paths.meta_json.string();
  if (!read_meta_json_shards(meta_path, listed, listed_total, err)) return false;
  for (size_t i = 0; i < std::max(listed.size(), files.size()); ++i) {
    if (i >= listed.size()) {
      err = "shard not listed in meta.json: " + files[i].path.string();
      return false;
    }
    if (i >= files.size() || files[i].path.filename() != listed[i].file) {
      err = "shard listed in meta.json is missing: " + (paths.shard_dir / listed[i].file).string();
      return false;
    }
    if (files[i].size % dtype_bytes != 0 || files[i].size / dtype_bytes != listed[i].num_tokens) {
      err = "shard holds " + std::to_string(files[i].size) + " bytes, but meta.json lists " +
            std::to_string(listed[i].num_tokens) + " ids of " + std::to_string(dtype_bytes) +
            " bytes: " + files[i].path.string();
      return false;
    }
  }
  if (listed_total != recorded_tokens) {
    err = "meta.json lists total_tokens=" + std::to_string(listed_total) +
          ", but the completion list records " + std::to_string(recorded_tokens) + ": " + meta_path;
    return false;
  }
  return true;
}

}  // namespace

bool prepare_run_output(const OutputPaths& paths, const std::string& signature, bool resume,
                        const std::vector<FileTask>& tasks, ShardWriter& writer,
                        ResumeState& state, std::string& err) {
  HeldFolder cache = std::move(state.cache);
  state = ResumeState{};
  if (!detail::check_recorded_inputs(tasks, CompletionMap{}, err)) return false;
  // Both folders are held from here on: what is checked below is what is
  // changed afterwards.
  if (!writer.hold_folder(err)) return false;
  std::error_code ec;
  if (!cache.held() && fs::exists(paths.cache_dir, ec) &&
      !hold_job_folder(paths.cache_dir.string(), false, cache, err)) {
    return false;
  }

  std::vector<ShardFile> files;
  uint64_t ids_in_shards = 0;
  if (resume) {
    if (!list_shard_files(writer.folder, files, err)) return false;
    for (const ShardFile& f : files) ids_in_shards += f.size / writer.dtype_bytes;
  }

  const std::string list_path = paths.completed_list.string();
  if (!detail::read_completion_records(list_path, signature, resume, ids_in_shards,
                                       state.completions, state.list, err)) {
    return false;
  }
  if (state.list.kept) {
    // Each finished input stands once in the shards: a list that names one
    // twice no longer says which ids are whose.
    if (!state.list.repeated_id.empty()) {
      err = "completion list names one input on two lines: " + state.list.repeated_id +
            "; a run without resume starts afresh: " + list_path;
      return false;
    }
    if (!detail::check_recorded_inputs(tasks, state.completions, err)) return false;
    if (!detail::check_records_have_inputs(tasks, state.completions, err)) return false;
    if (!check_resumable_shards(paths.shard_dir, files, writer.dtype_bytes,
                                writer.max_tokens_per_shard, state.list.recorded_tokens,
                                writer.resume_off, err)) {
      return false;
    }
    if (fs::exists(paths.meta_json, ec) &&
        !check_finished_shards(paths, files, writer.dtype_bytes, state.list.recorded_tokens,
                               err)) {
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

  // Every check has passed: only now is the folder changed.
  if (!cache.held() && !hold_job_folder(paths.cache_dir.string(), true, cache, err)) return false;
  state.cache = std::move(cache);
  if (!detail::settle_completion_list(state.cache, list_path, signature, state.list, err)) {
    return false;
  }
  if (!remove_stale_meta_json(paths.meta_json.string(), err)) return false;

  std::lock_guard<std::mutex> lock(writer.mutex);
  if (!writer.initialize_locked(state.list.kept, state.list.recorded_tokens, err)) return false;
  state.cut_tokens = writer.cut_tokens;
  return true;
}

}  // namespace vornix::tokenize
