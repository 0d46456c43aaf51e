#pragma once
// The lines a tokenization job prints on standard error before and after
// its file phase.

#include <cstdint>
#include <string>

#include "tokenize/args.h"

namespace vornix::tokenize {

// What the banner shows besides the settings.
struct JobBanner {
  uint64_t input_files = 0;
  uint64_t file_threads = 1;
  uint64_t encode_threads = 1;
  uint64_t total_docs = 0;  // from the prescan; 0 = none
  std::string model_name;
  uint64_t vocab_size = 0;
  std::string dtype_name;
  std::string shard_dir;
  std::string completed_list_path;
  uint64_t resume_records = 0;
  std::string input_mode;
};

// The banner, one "\n"-ended line each: "Files: ", "Threads(file-level): ",
// "Threads(in-file encode): " (only above 1), "Token piece cache
// entries/worker: ", "Memory cap/worker: N MiB" (only with a cap), "Prescan
// docs: ", "Append EOS per doc: ", "Total docs (estimated): " (only with a
// prescan total), "Tokenizer model: ", "Tokenizer vocab: N (dtype=...)",
// "Output root: ", "Shard dir: ", "Completed list: ", "Resume completed
// files: ", "Input mode: ".
std::string banner_text(const Args& settings, const JobBanner& banner);

// The four summary lines: "done. docs=... skipped=... total_tokens=...",
// "shards=... dtype=... out=<shard dir>", "reused_files=R/N", "throughput
// docs/s=... tok/s=..." (rates over at least 1e-9 seconds, in the stream's
// default number format).
std::string summary_text(uint64_t docs, uint64_t skipped, uint64_t tokens, uint64_t shards,
                         const std::string& dtype_name, const std::string& shard_dir,
                         uint64_t reused_files, uint64_t input_files, double seconds);

}  // namespace vornix::tokenize
