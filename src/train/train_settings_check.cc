#include "train/train_settings_check.h"

#include <algorithm>

#include "base/config.h"
#include "base/job_threads.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "train/output_collisions.h"
#include "train/output_places.h"
#include "training/trainer_settings.h"

namespace {

// The first token that special_tokens lists again, or null: two entries of
// one token would take two ids for one vocabulary entry, leaving an id
// without a token and an id at vocab_size.
const std::string* repeated_special_token(const Config& config) {
  const std::vector<std::string>& tokens = config.special_tokens;
  for (auto it = tokens.begin(); it != tokens.end(); ++it) {
    if (std::find(tokens.begin(), it, *it) != it) return &*it;
  }
  return nullptr;
}

}  // namespace

bool check_train_settings(const Config& config, std::string& err) {
  const std::string threads = thread_count_fault(config.threads);
  if (!threads.empty()) {
    err = threads;
    return false;
  }
  if (!check_trainer_settings(config, err) || !check_tokenizer_setting_texts(config, err)) return false;
  if (const std::string* repeated = repeated_special_token(config)) {
    err = "special_tokens lists a token twice: " + *repeated;
    return false;
  }
  const std::vector<NamedPath> named = named_input_paths(config.input_entries, config.data_list);
  for (const std::string& fault :
       {output_collision_fault(config), output_over_kept_file_fault(config),
        input_over_chunk_folder_fault(config, named), glob_over_chunk_folder_fault(config),
        output_place_fault(config)}) {
    if (!fault.empty()) {
      err = fault;
      return false;
    }
  }
  return true;
}
