// The training job's counting phase alone: the corpus read, split into
// batches, counted by the workers and written as chunk files, as run_train
// does it (same callback, caps and byte budgets). Prints "key value" lines;
// bench/train_job.py turns them into MB/s per thread count.
//
//   bench_train_count --threads N --chunk-dir DIR [--max-memory-mb M] FILE...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/config.h"
#include "input/input_sources.h"
#include "train/chunk_counting.h"
#include "train/train_caps.h"
#include "train/word_counting.h"

int main(int argc, char** argv) {
  Config config;
  config.resume = false;
  config.progress_interval_ms = 1000000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      config.threads = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--chunk-dir") == 0 && i + 1 < argc) {
      config.chunk_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--max-memory-mb") == 0 && i + 1 < argc) {
      config.max_memory_mb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s --threads N --chunk-dir DIR [--max-memory-mb M] FILE...\n", argv[0]);
    return 2;
  }
  std::vector<InputSource> inputs;
  std::string err;
  if (!resolve_input_sources(files, "", "", config.chunk_dir + "/remote_inputs", inputs, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::filesystem::create_directories(config.chunk_dir);
  settle_counting_settings(config);
  const TrainCaps caps = derive_train_caps(config);

  const auto start = std::chrono::steady_clock::now();
  ChunkBuildStats stats;
  if (!build_count_chunks(config, inputs, caps.local_cap, build_process_text_callback(config), stats,
                          err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("threads %llu\nseconds %.3f\ncpu_seconds %.3f\ndocs %llu\nchunks %llu\npeak_rss_mb %.1f\n",
              static_cast<unsigned long long>(config.threads), seconds,
              usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
              static_cast<unsigned long long>(stats.docs),
              static_cast<unsigned long long>(stats.chunk_count), usage.ru_maxrss / 1024.0);
  return 0;
}
