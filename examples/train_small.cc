// A small end-to-end run of the built pieces: reads corpus files, counts
// their words with the training job's own counting rule, trains one of the
// four algorithms and writes "tokenizer.json" (with "vocab.json" and, for
// BPE, "merges.txt") into an output folder. It holds everything in memory,
// so it is meant for small corpora; the chunked, resumable training job
// (vornix_cpp.train) is the tool for large ones.
//
// Usage: train_small TRAINER VOCAB_SIZE OUT_DIR INPUT...

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/text_records.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "train/chunk_merge.h"
#include "train/config.h"
#include "train/trainer_dispatch.h"
#include "train/word_counting.h"
#include "training/word_counts.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TRAINER VOCAB_SIZE OUT_DIR INPUT...\n", argv[0]);
    return 2;
  }
  Config config;
  if (!parse_trainer_kind(argv[1], config.trainer)) {
    std::fprintf(stderr, "unknown trainer: %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  config.vocab_size = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || config.vocab_size == 0) {
    std::fprintf(stderr, "invalid vocabulary size: %s\n", argv[2]);
    return 2;
  }
  const std::filesystem::path out_dir = argv[3];
  std::filesystem::create_directories(out_dir);
  config.output_json = (out_dir / "tokenizer.json").string();
  config.output_vocab = (out_dir / "vocab.json").string();
  config.output_merges = (out_dir / "merges.txt").string();
  if (config.trainer != TrainerKind::byte_bpe) config.special_tokens = {"<|endoftext|>", "<unk>"};
  if (config.trainer != TrainerKind::byte_bpe) config.unk_token = "<unk>";

  // Every word is kept (no top-k cut); each file's table is added into the
  // totals, so a word's count is exact in 64 bits.
  config.top_k = 0;
  const ProcessTextFn count_document = build_process_text_callback(config);
  WordCounts counts;
  uint64_t documents = 0;
  std::string err;
  for (int i = 4; i < argc; ++i) {
    BatchCounts file_counts;
    uint64_t since_cut = 0;
    const bool ok = for_each_text_record(argv[i], config.text_field, [&](const std::string& text) {
      count_document(text, file_counts, documents, since_cut, 0);
    }, err);
    if (!ok) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    add_chunk_counts(file_counts.counts, counts);
  }
  std::fprintf(stderr, "counted %llu documents, %zu distinct words\n",
               static_cast<unsigned long long>(documents), counts.size());

  TrainArtifacts artifacts;
  if (!train_from_global_counts(config, counts, artifacts, err) ||
      !write_trained_tokenizer(config, artifacts, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s (%zu tokens)\n", config.output_json.c_str(), artifacts.vocab.size());
  return 0;
}
