// Byte-level BPE training on a real corpus: builds the word table of the input
// files' "text" records (pre-tokenized, byte-level mapped) and trains to each requested size.
// Prints one "key value" line per figure on stdout; bench/train_bpe.py runs
// this beside the Hugging Face trainer and prints the ratios.
//
//   bench_train_bpe [--vocab 32000,50000] [--min-freq N] [--merges-out PREFIX] FILE...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/config.h"
#include "input/text_records.h"
#include "tokenizer/byte_level.h"
#include "train/chunk_merge.h"
#include "train/trainer_dispatch.h"
#include "train/word_counting.h"
#include "training/bpe_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU time of the process so far; steadier than the wall
// clock on a busy machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double max_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Peak resident size since the last reset_peak_rss(), from /proc; -1 when the
// kernel does not offer it.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::vector<uint64_t> parse_sizes(const char* text) {
  std::vector<uint64_t> sizes;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    sizes.push_back(std::strtoull(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes = {32000, 50000};
  uint64_t min_freq = 1;
  std::string merges_out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--vocab" && i + 1 < argc) sizes = parse_sizes(argv[++i]);
    else if (arg == "--min-freq" && i + 1 < argc) min_freq = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--merges-out" && i + 1 < argc) merges_out = argv[++i];
    else files.push_back(arg);
  }
  if (files.empty()) {
    std::cerr << "usage: bench_train_bpe [--vocab 32000,50000] [--min-freq N] "
                 "[--merges-out PREFIX] FILE...\n";
    return 2;
  }

  // Phase 1: read and parse the records; phase 2: the training job's own
  // counting (pre-tokenize, byte-level map, count), with no cut and whole
  // documents, as the peer sees them. The reader calls back per record, so
  // the clock is split at each call.
  Config count_config;
  count_config.top_k = 0;
  count_config.max_chars_per_doc = 0;
  const ProcessTextFn count_document = build_process_text_callback(count_config);
  WordCounts counts;
  double read_s = 0, count_s = 0;
  uint64_t docs = 0, text_bytes = 0, pieces = 0;
  for (const std::string& path : files) {
    std::string err;
    BatchCounts file_counts;
    uint64_t since_cut = 0;
    auto mark = Clock::now();
    const bool ok = for_each_text_record(path, "text", [&](const std::string& text) {
      const auto t1 = Clock::now();
      read_s += std::chrono::duration<double>(t1 - mark).count();
      text_bytes += text.size();
      count_document(text, file_counts, docs, since_cut, 0);
      mark = Clock::now();
      count_s += std::chrono::duration<double>(mark - t1).count();
    }, err);
    read_s += seconds_since(mark);
    if (!ok) {
      std::cerr << err << "\n";
      return 1;
    }
    const auto t2 = Clock::now();
    add_chunk_counts(file_counts.counts, counts);
    count_s += seconds_since(t2);
  }
  for (const auto& entry : counts) pieces += entry.second;
  std::printf("docs %llu\ntext_mb %.1f\nwords_total %llu\nwords_distinct %zu\n",
              static_cast<unsigned long long>(docs), text_bytes / 1048576.0,
              static_cast<unsigned long long>(pieces),
              counts.size());
  std::printf("phase_read_s %.3f\nphase_count_s %.3f\nrss_after_count_mb %.1f\n", read_s, count_s,
              max_rss_mb());

  // build_words alone, and train_bpe with no room for merges (initial pair
  // counts and heap only), to split the trainer's time into its phases.
  {
    CodepointIds cp_ids;
    const ByteToUnicodeCp cps = build_byte_to_unicode_cp();
    std::vector<std::string> symbols;
    for (int b = 0; b < 256; ++b) cp_ids[cps[b]] = b;
    const ByteToUnicodeStr strs = build_byte_to_unicode_str(cps);
    symbols.assign(strs.begin(), strs.end());
    const auto t0 = Clock::now();
    std::vector<Word> words = build_words(counts, cp_ids, min_freq);
    std::printf("phase_build_words_s %.3f\ntraining_words %zu\n", seconds_since(t0), words.size());
    const auto t1 = Clock::now();
    std::vector<std::string> merges;
    train_bpe(words, symbols, merges, symbols.size(), 2, 0);
    std::printf("phase_initial_pairs_s %.3f\n", seconds_since(t1));
  }

  for (uint64_t size : sizes) {
    Config config;
    config.vocab_size = size;
    config.min_freq = min_freq;
    TrainArtifacts out;
    std::string err;
    reset_peak_rss();
    const double base_rss = peak_rss_mb();
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    if (!train_from_global_counts(config, counts, out, err)) {
      std::cerr << err << "\n";
      return 1;
    }
    const double train_s = seconds_since(t0);
    std::printf("v%llu_train_cpu_s %.3f\n", static_cast<unsigned long long>(size),
                cpu_seconds() - cpu0);
    std::printf("v%llu_train_s %.3f\nv%llu_merges %zu\nv%llu_merges_per_s %.0f\n"
                "v%llu_vocab %zu\nv%llu_peak_rss_mb %.1f\nv%llu_train_extra_rss_mb %.1f\n",
                static_cast<unsigned long long>(size), train_s,
                static_cast<unsigned long long>(size), out.merges.size(),
                static_cast<unsigned long long>(size), out.merges.size() / train_s,
                static_cast<unsigned long long>(size), out.vocab.size(),
                static_cast<unsigned long long>(size), peak_rss_mb(),
                static_cast<unsigned long long>(size), peak_rss_mb() - base_rss);
    if (!merges_out.empty()) {
      std::ofstream m(merges_out + std::to_string(size) + ".txt", std::ios::binary);
      for (const std::string& rule : out.merges) m << rule << '\n';
    }
    std::fflush(stdout);
  }
  std::printf("max_rss_mb %.1f\n", max_rss_mb());
  return 0;
}
