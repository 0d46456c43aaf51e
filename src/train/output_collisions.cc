#include "train/output_collisions.h"

#include <vector>

#include "base/config.h"
#include "base/file_identity.h"
#include "base/folder_lock.h"
#include "train/chunk_folder.h"
#include "train/chunk_names.h"
#include "train/train_inputs.h"

namespace {

struct Output {
  const char* setting;
  const std::string* path;
};

// The outputs the run writes.
std::vector<Output> written_outputs(const Config& config) {
  std::vector<Output> outputs = {{"output_json", &config.output_json}};
  if (config.write_vocab) outputs.push_back({"output_vocab", &config.output_vocab});
  const bool has_merges = config.trainer == TrainerKind::byte_bpe || config.trainer == TrainerKind::bpe;
  if (config.write_merges && has_merges) outputs.push_back({"output_merges", &config.output_merges});
  return outputs;
}

std::string same_file_message(const std::string& setting, const std::string& other,
                              const std::string& path) {
  return setting + " and " + other + " name the same file: " + path;
}

// The first output that is one file with one of `kept`.
std::string first_over(const std::vector<Output>& outputs, const std::vector<NamedPath>& kept) {
  for (const Output& output : outputs) {
    for (const NamedPath& file : kept) {
      if (same_file(*output.path, file.path)) {
        return same_file_message(output.setting, file.named_by, *output.path);
      }
    }
  }
  return "";
}

}  // namespace

std::string output_collision_fault(const Config& config) {
  const std::vector<Output> outputs = written_outputs(config);
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (same_file(*outputs[i].path, *outputs[j].path)) {
        return same_file_message(outputs[i].setting, outputs[j].setting, *outputs[i].path);
      }
    }
  }
  return "";
}

std::string output_over_kept_file_fault(const Config& config) {
  const std::vector<Output> outputs = written_outputs(config);
  std::vector<NamedPath> kept = named_input_paths(config.input_entries, config.data_list);
  // By identity first, so that a hard link of one is found too.
  kept.push_back({"chunk_dir/" + std::string(kChunkManifestName),
                  chunk_manifest_path(config.chunk_dir)});
  kept.push_back({std::string("chunk_dir/") + kFolderLockName, folder_lock_path(config.chunk_dir)});
  std::string fault = first_over(outputs, kept);
  if (!fault.empty()) return fault;
  const std::string cache = remote_cache_dir(config.chunk_dir);
  for (const Output& output : outputs) {
    const std::string name = name_in_folder(*output.path, config.chunk_dir);
    if (!name.empty() && is_chunk_folder_file(name)) {
      return same_file_message(output.setting, "chunk_dir/" + name, *output.path);
    }
    const std::string download = name_in_folder(*output.path, cache);
    if (!download.empty()) {
      return same_file_message(output.setting, "chunk_dir/remote_inputs/" + download,
                               *output.path);
    }
  }
  return "";
}

std::string output_over_input_fault(const Config& config, const std::vector<NamedPath>& inputs) {
  return first_over(written_outputs(config), inputs);
}
