/*
 * Builds the banner as one string with one "label: value" line per setting; the cap lines appear
 * only when their cap is nonzero.
 */
#include "train/train_banner.h"

#include "base/config.h"
#include "train/train_inputs.h"

std::string format_train_banner(const Config& config, uint64_t file_count, const TrainCaps& caps) {
  std::string out;
  auto line = [&out](const char* label, const std::string& value) {
    out.append(label).append(value).push_back('\n');
  };
  line("Trainer: ", trainer_kind_to_string(config.trainer));
  line("Files: ", std::to_string(file_count));
  line("Threads: ", std::to_string(config.threads));
  line("Records/chunk: ", std::to_string(config.records_per_chunk));
  line("Chunk dir: ", config.chunk_dir);
  line("Input mode: ", input_mode_name(config));
  line("Streaming prescan: ", config.prescan_records ? "on" : "off");
  // derive_train_caps sets local_cap to top_k when no memory cap is given, so with top_k 0 and no
  // memory cap this line is left out.
  if (caps.local_cap != 0) line("Local count cap/chunk: ", std::to_string(caps.local_cap));
  if (caps.global_cap != 0) line("Global count cap: ", std::to_string(caps.global_cap));
  if (config.pair_max_entries != 0) {
    line("Pair cap entries: ", std::to_string(config.pair_max_entries));
  }
  return out;
}
