#pragma once
// Helpers for tests of the training job: JSON-lines fixtures, a run folder
// whose settings point every output into a temporary folder, and runs of the
// job with their standard error captured.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/config.h"
#include "input/input_sources.h"
#include "support/test_files.h"
#include "tokenizer/utf8.h"
#include "train/train_job.h"

namespace vornix_test {

// One {"text": ...} line per text.
inline std::string jsonl(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += "{\"text\": \"" + json_escape(text) + "\"}\n";
  return out;
}

// An input as the resolver would give it for a local file.
inline InputSource local_input(const std::string& path) {
  InputSource input;
  input.id = path;
  input.local_path = path;
  input.key = path;
  std::error_code ec;
  input.size = std::filesystem::file_size(path, ec);
  return input;
}

// A training run whose chunks and outputs all live in a temporary folder.
struct TrainFolder {
  TempDir dir;
  Config config;

  TrainFolder() {
    config.chunk_dir = dir.file("chunks");
    config.output_json = dir.file("tokenizer.json");
    config.output_vocab = dir.file("vocab.json");
    config.output_merges = dir.file("merges.txt");
    config.progress_interval_ms = 1000000;  // one line per phase
    config.vocab_size = 300;
  }

  // Writes a JSON-lines input of `texts` and returns its path.
  std::string input(const std::string& name, const std::vector<std::string>& texts) const {
    const std::string path = dir.file(name);
    write_file(path, jsonl(texts));
    return path;
  }
};

struct TrainResult {
  int rc = -1;
  std::string err;  // all of standard error
};

inline TrainResult run_train_captured(const Config& config) {
  TrainResult result;
  testing::internal::CaptureStderr();
  result.rc = run_train(config);
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace vornix_test
