// A small end-to-end run of the built pieces: reads corpus files, counts
// their words as the trainer's splitting rules say, trains one of the four
// algorithms and writes "tokenizer.json" (with "vocab.json" and, for BPE,
// "merges.txt") into an output folder. It holds everything in memory, so it
// is meant for small corpora; the chunked, resumable training job is the
// tool for large ones.
//
// Usage: train_small TRAINER VOCAB_SIZE OUT_DIR INPUT...

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/text_records.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "tokenizer/utf8.h"
#include "train/config.h"
#include "training/bpe_trainers.h"
#include "training/unigram_trainer.h"
#include "training/word_counts.h"
#include "training/wordpiece_trainer.h"

namespace {

bool train(const Config& config, const WordCounts& counts, TrainArtifacts& out, std::string& err) {
  switch (config.trainer) {
    case TrainerKind::bpe: return train_backend_bpe(config, counts, out, err);
    case TrainerKind::wordpiece: return train_backend_wordpiece(config, counts, out, err);
    case TrainerKind::unigram: return train_backend_unigram(config, counts, out, err);
    default: return train_backend_byte_bpe(config, counts, out, err);
  }
}

}  // namespace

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

  const ByteToUnicodeStr byte_chars = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts counts;
  uint64_t documents = 0;
  auto count_words = [&](const std::string& raw) {
    const std::string text = truncate_utf8(raw, config.max_chars_per_doc);
    ++documents;
    if (config.trainer == TrainerKind::byte_bpe) {
      for (const std::string& piece : pretokenize(text)) ++counts[byte_level_encode(piece, byte_chars)];
    } else {
      for (std::string& word : split_whitespace_words(text)) ++counts[std::move(word)];
    }
  };
  std::string err;
  for (int i = 4; i < argc; ++i) {
    if (!for_each_text_record(argv[i], config.text_field, count_words, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "counted %llu documents, %zu distinct words\n",
               static_cast<unsigned long long>(documents), counts.size());

  TrainArtifacts artifacts;
  if (counts.empty() || !train(config, counts, artifacts, err) ||
      !write_trained_tokenizer(config, artifacts, err)) {
    std::fprintf(stderr, "%s\n", counts.empty() ? "no text found in the inputs" : err.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s (%zu tokens)\n", config.output_json.c_str(), artifacts.vocab.size());
  return 0;
}
