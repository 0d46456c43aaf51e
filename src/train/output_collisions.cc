/*
 * Finds settings under which a successful training run would write an output over a file it needs,
 * and returns the first clash as a message, or an empty string when there is none. written_outputs
 * lists the outputs the config will write; the fault functions compare those, or given inputs,
 * through same_file, first_over and chunk_folder_file, stopping at the first match. Each check
 * returns a message instead of failing, so callers choose when to run it and what to do with the
 * result.
 */
#include "train/output_collisions.h"

#include <vector>

#include "base/config.h"
#include "base/file_identity.h"
#include "base/folder_lock.h"
#include "train/chunk_folder.h"
#include "train/chunk_names.h"
#include "train/train_inputs.h"

std::vector<TrainOutput> written_outputs(const Config& config) {
  // output_json is always written, so it always heads the list and is checked first.
  std::vector<TrainOutput> outputs = {{"output_json", "tokenizer.json", &config.output_json}};
  if (config.write_vocab) outputs.push_back({"output_vocab", "vocab.json", &config.output_vocab});
  // Merges exist only for byte_bpe and bpe, so output_merges is not checked for other trainers
  // even when write_merges is set.
  const bool has_merges = config.trainer == TrainerKind::byte_bpe || config.trainer == TrainerKind::bpe;
  if (config.write_merges && has_merges) {
    outputs.push_back({"output_merges", "merges.txt", &config.output_merges});
  }
  return outputs;
}

namespace {

std::string same_file_message(const std::string& setting, const std::string& other,
                              const std::string& path) {
  return setting + " and " + other + " name the same file: " + path;
}

// The first output that is one file with one of `kept`.
std::string first_over(const std::vector<TrainOutput>& outputs, const std::vector<NamedPath>& kept) {
  for (const TrainOutput& output : outputs) {
    for (const NamedPath& file : kept) {
      // Outputs form the outer loop, so the first output in written_outputs order that hits any
      // kept file is the one reported.
      if (same_file(*output.path, file.path)) {
        return same_file_message(output.setting, file.named_by, *output.path);
      }
    }
  }
  return "";
}

// "chunk_dir/<name>" for the file of the chunk folder that `path` comes to:
// the manifest or the lock (by identity, so that a hard link of one is
// found too), a chunk or a temporary of one, or with `downloads` any file
// of the download cache. Empty for any other file.
std::string chunk_folder_file(const std::string& path, const std::string& chunk_dir,
                              bool downloads) {
  const std::string folder = "chunk_dir/";
  // The manifest and the lock are matched by identity first; chunks and their temporaries are
  // matched afterwards by their name within chunk_dir.
  if (same_file(path, chunk_manifest_path(chunk_dir))) return folder + std::string(kChunkManifestName);
  if (same_file(path, folder_lock_path(chunk_dir))) return folder + kFolderLockName;
  const std::string name = name_in_folder(path, chunk_dir);
  if (!name.empty() && is_chunk_folder_file(name)) return folder + name;
  // Outputs pass downloads as true and inputs as false, so an input found in the download cache is
  // never reported here.
  if (!downloads) return "";
  const std::string download = name_in_folder(path, remote_cache_dir(chunk_dir));
  return download.empty() ? "" : folder + "remote_inputs/" + download;
}

}  // namespace

std::string output_collision_fault(const Config& config) {
  const std::vector<TrainOutput> outputs = written_outputs(config);
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Each pair is tested once with i < j, and the message names the one earlier in
    // written_outputs order first.
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (same_file(*outputs[i].path, *outputs[j].path)) {
        return same_file_message(outputs[i].setting, outputs[j].setting, *outputs[i].path);
      }
    }
  }
  return "";
}

std::string output_over_kept_file_fault(const Config& config) {
  const std::vector<TrainOutput> outputs = written_outputs(config);
  // Named inputs and the list file are checked before the chunk folder, so an output that hits
  // both reports the input.
  const std::string fault =
      first_over(outputs, named_input_paths(config.input_entries, config.data_list));
  if (!fault.empty()) return fault;
  for (const TrainOutput& output : outputs) {
    const std::string kept = chunk_folder_file(*output.path, config.chunk_dir, true);
    if (!kept.empty()) return same_file_message(output.setting, kept, *output.path);
  }
  return "";
}

std::string output_over_input_fault(const Config& config, const std::vector<NamedPath>& inputs) {
  return first_over(written_outputs(config), inputs);
}

std::string input_over_chunk_folder_fault(const Config& config,
                                          const std::vector<NamedPath>& inputs) {
  for (const NamedPath& input : inputs) {
    const std::string kept = chunk_folder_file(input.path, config.chunk_dir, false);
    if (!kept.empty()) return same_file_message(input.named_by, kept, input.path);
  }
  return "";
}

std::string glob_over_chunk_folder_fault(const Config& config) {
  // Only a run whose inputs come from data_glob alone is checked; any input entry or list file
  // skips it.
  if (!config.input_entries.empty() || !config.data_list.empty() || config.data_glob.empty()) {
    return "";
  }
  return glob_reach_fault(config.data_glob, "chunk_dir", config.chunk_dir,
                          {std::string(kChunkManifestName), kFolderLockName, chunk_file_name(0)});
}

std::string output_over_settings_file_fault(const Config& config, const std::string& env_path) {
  const std::vector<NamedPath> settings_file = {{"env_path", env_path}};
  const std::string fault = first_over(written_outputs(config), settings_file);
  // An output landing on the settings file takes precedence; only when there is none is the
  // settings file tested as a chunk-folder file.
  return fault.empty() ? input_over_chunk_folder_fault(config, settings_file) : fault;
}
