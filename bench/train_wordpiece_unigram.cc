// WordPiece and Unigram training on the white-space word table of real
// JSON-lines corpora. Prints the time of each phase and the peak resident
// memory of each trainer (each runs in its own child process, so the peaks
// are separate). The peer comparison lives in train_wordpiece_unigram.py.
//
// usage: bench_train_wordpiece_unigram [--vocab N] [--min-freq N] FILE.jsonl...

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "input/text_records.h"
#include "tokenizer/special_tokens.h"
#include "train/chunk_merge.h"
#include "train/trainer_dispatch.h"
#include "train/word_counting.h"
#include "training/unigram_em.h"
#include "training/unigram_seed.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mb_of_child(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  return usage.ru_maxrss / 1024;
}

template <typename Fn>
void run_in_child(const char* name, Fn fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  std::printf("%s peak_rss_mb %ld\n", name, peak_rss_mb_of_child(pid));
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  config.vocab_size = 32000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vocab") == 0 && i + 1 < argc) {
      config.vocab_size = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--min-freq") == 0 && i + 1 < argc) {
      config.min_freq = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--vocab N] [--min-freq N] FILE.jsonl...\n", argv[0]);
    return 2;
  }

  // The training job's own counting of white-space words, with no cut and
  // whole documents, as the peer sees them.
  auto t0 = std::chrono::steady_clock::now();
  Config count_config = config;
  count_config.trainer = TrainerKind::wordpiece;
  count_config.top_k = 0;
  count_config.max_chars_per_doc = 0;
  const ProcessTextFn count_document = build_process_text_callback(count_config);
  WordCounts counts;
  uint64_t records = 0;
  for (const std::string& path : files) {
    std::string err;
    BatchCounts file_counts;
    uint64_t since_cut = 0;
    const bool ok = for_each_text_record(path, "text", [&](const std::string& text) {
      count_document(text, file_counts, records, since_cut, 0);
    }, err);
    if (!ok) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    add_chunk_counts(file_counts.counts, counts);
  }
  uint64_t kept = 0;
  for (const auto& e : counts) kept += e.second >= config.min_freq ? 1 : 0;
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  std::printf("count seconds %.3f records %llu words %zu words_at_min_freq %llu\n",
              seconds_since(t0), static_cast<unsigned long long>(records), counts.size(),
              static_cast<unsigned long long>(kept));
  // Both trainer children start from this much: the word table is theirs too.
  std::printf("count peak_rss_mb %ld\n", self.ru_maxrss / 1024);

  run_in_child("wordpiece", [&] {
    Config c = config;
    c.trainer = TrainerKind::wordpiece;
    TrainArtifacts out;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    if (!train_from_global_counts(c, counts, out, err)) std::printf("wordpiece failed: %s\n", err.c_str());
    std::printf("wordpiece train seconds %.3f vocab %zu\n", seconds_since(start), out.vocab.size());
  });

  run_in_child("unigram", [&] {
    Config c = config;
    c.trainer = TrainerKind::unigram;
    const size_t special_count = make_special_tokens(c).size();
    UnigramSeed seed;
    std::string err;
    auto start = std::chrono::steady_clock::now();
    if (!build_unigram_seed(c, counts, special_count, seed, err)) {
      std::printf("unigram seed failed: %s\n", err.c_str());
      return;
    }
    std::printf("unigram seed seconds %.3f pieces %zu required %llu\n", seconds_since(start),
                seed.pieces.size(), static_cast<unsigned long long>(seed.required_count));
    start = std::chrono::steady_clock::now();
    run_unigram_em(seed, c.unigram_em_iters, c.unigram_prune_ratio);
    std::printf("unigram em seconds %.3f pieces %zu\n", seconds_since(start), seed.pieces.size());
  });
  return 0;
}
