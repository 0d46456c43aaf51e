#pragma once
// The settings of one training run. Defaults live here and only here; the
// Python TrainConfig, the command line and the ".env" keys start from them.

#include <cstdint>
#include <string>
#include <vector>

enum class TrainerKind : int32_t {
  byte_bpe = 0,
  bpe = 1,
  wordpiece = 2,
  unigram = 3,
};

struct Config {
  std::string env_path = ".env";  // stored only
  std::string data_glob;
  std::string data_list;
  std::vector<std::string> input_entries;
  std::string text_field = "text";
  std::string output_json = "tokenizer.json";
  std::string output_vocab = "vocab.json";
  std::string output_merges = "merges.txt";
  std::string unk_token = "<|endoftext|>";
  std::vector<std::string> special_tokens = {"<|endoftext|>"};
  TrainerKind trainer = TrainerKind::byte_bpe;
  uint64_t vocab_size = 50000;
  uint64_t min_freq = 2;
  uint64_t min_pair_freq = 2;
  uint64_t chunk_files = 1;  // stored only
  uint64_t chunk_docs = 20000;
  uint64_t top_k = 200000;
  uint64_t max_chars_per_doc = 20000;  // 0 = no limit
  uint64_t threads = 0;                // 0 = automatic
  uint64_t progress_interval_ms = 1000;
  uint64_t max_memory_mb = 0;     // 0 = no cap
  uint64_t pair_max_entries = 0;  // 0 = derived from max_memory_mb, else no cap
  uint64_t records_per_chunk = 5000;
  uint64_t queue_capacity = 0;  // 0 = automatic
  uint64_t max_token_length = 16;
  uint64_t unigram_em_iters = 4;
  uint64_t unigram_seed_multiplier = 4;
  double unigram_prune_ratio = 0.75;
  std::string wordpiece_continuing_prefix = "##";
  bool prescan_records = false;
  std::string chunk_dir = "artifacts/bpe/chunks";
  bool resume = true;
  bool write_vocab = true;
  bool write_merges = true;
};

// "byte_bpe", "bpe", "wordpiece" or "unigram"; "byte_bpe" for unknown values.
std::string trainer_kind_to_string(TrainerKind kind);

// Accepts the trainer names case-insensitively (nothing trimmed). On an
// unknown name returns false and leaves `kind` unchanged.
bool parse_trainer_kind(const std::string& name, TrainerKind& kind);
