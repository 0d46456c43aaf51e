#pragma once
// The settings of one tokenization run. Defaults live here and only here; the
// Python TokenizeArgs and the command line start from them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/number_text.h"

namespace vornix::tokenize {

struct Args {
  std::string env_file = ".env";
  std::string data_glob;  // empty: the ".env" key DATA_PATH stands in
  std::string data_list;  // empty: DATA_LIST, then DATA_URL_LIST stand in
  std::vector<std::string> input_entries;
  std::string text_field = "text";
  std::string tokenizer_path = "tokenizer.json";
  std::string out_dir = "data/tokens";
  uint64_t max_tokens_per_shard = 50000000;  // must be >= 1 for a run
  uint64_t encode_batch_size = 256;          // 0 acts as 1
  uint64_t min_chars = 1;
  uint64_t max_chars = 20000;  // 0 = no cut
  uint64_t max_docs = 0;       // stored only
  bool add_eos = true;
  std::string eos_token = "<|endoftext|>";
  std::string bos_token;  // empty = none
  uint64_t progress_every = 10000;  // stored only
  uint64_t threads = 0;             // 0 = automatic
  uint64_t cache_max_entries = 50000;
  uint64_t max_memory_mb = 0;  // 0 = no cap
  bool prescan_records = false;
  bool resume = true;
  // How the caller turns `resume` off, as messages name it: the command
  // line's flag; the Python binding sets its own.
  std::string resume_off = "--no-resume";
};

// The strict count reader of command lines and shard file names; it lives in
// the settings library so that the trainer's command line reads counts alike.
using ::parse_u64_arg;

}  // namespace vornix::tokenize
