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
#include <fstream>
#include <string>
#include <vector>

#include "tokenizer/pretokenize.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/utf8.h"
#include "train/config.h"
#include "training/unigram_em.h"
#include "training/unigram_seed.h"
#include "training/wordpiece_trainer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return 0;
}

// The string value of the first "text" key of one JSON line; enough for the
// corpora this benchmark reads (the real readers live in the input library).
bool extract_text(const std::string& line, std::string& out) {
  size_t pos = line.find("\"text\"");
  if (pos == std::string::npos) return false;
  pos += 6;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == ':')) ++pos;
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size() && line[pos] != '"') {
    char c = line[pos++];
    if (c != '\\' || pos >= line.size()) {
      out.push_back(c);
      continue;
    }
    c = line[pos++];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'u': {
        if (pos + 4 > line.size()) return false;
        uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) cp = cp * 16 + hex_value(line[pos++]);
        if (cp >= 0xD800 && cp < 0xDC00 && pos + 6 <= line.size() && line[pos] == '\\' &&
            line[pos + 1] == 'u') {
          uint32_t lo = 0;
          for (int i = 0; i < 4; ++i) lo = lo * 16 + hex_value(line[pos + 2 + i]);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            pos += 6;
          }
        }
        append_utf8(cp, out);
        break;
      }
      default: out.push_back(c);
    }
  }
  return true;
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

  auto t0 = std::chrono::steady_clock::now();
  WordCounts counts;
  std::string line, text;
  uint64_t records = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 1;
    }
    while (std::getline(in, line)) {
      if (!extract_text(line, text)) continue;
      ++records;
      for (std::string& w : split_whitespace_words(text)) ++counts[std::move(w)];
    }
  }
  uint64_t kept = 0;
  for (const auto& e : counts) kept += e.second >= config.min_freq ? 1 : 0;
  std::printf("count seconds %.3f records %llu words %zu words_at_min_freq %llu\n",
              seconds_since(t0), static_cast<unsigned long long>(records), counts.size(),
              static_cast<unsigned long long>(kept));

  run_in_child("wordpiece", [&] {
    Config c = config;
    c.trainer = TrainerKind::wordpiece;
    TrainArtifacts out;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    train_backend_wordpiece(c, counts, out, err);
    std::printf("wordpiece train seconds %.3f vocab %zu\n", seconds_since(start), out.vocab.size());
  });

  run_in_child("unigram", [&] {
    Config c = config;
    c.trainer = TrainerKind::unigram;
    const size_t specials = make_special_tokens(c).size();
    UnigramSeed seed;
    std::string err;
    auto start = std::chrono::steady_clock::now();
    if (!build_unigram_seed(c, counts, specials, seed, err)) {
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
