// Byte-level BPE training on a real corpus: builds the word table of JSON-lines
// files (pre-tokenized, byte-level mapped) and trains to each requested size.
// Prints one "key value" line per figure on stdout; bench/train_bpe.py runs
// this beside the Hugging Face trainer and prints the ratios.
//
//   bench_train_bpe [--vocab 32000,50000] [--min-freq N] [--merges-out PREFIX] FILE...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/utf8.h"
#include "train/config.h"
#include "training/bpe_engine.h"
#include "training/bpe_trainers.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// Minimal JSON-lines field reader: the string value of top-level key `field`
// in one object line, escapes decoded. Good enough for well-formed corpora.
class JsonLine {
 public:
  explicit JsonLine(std::string_view line) : s_(line) {}

  bool find_string(std::string_view field, std::string& out) {
    skip_ws();
    if (!eat('{')) return false;
    std::string key;
    while (true) {
      skip_ws();
      if (!read_string(key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      if (key == field && peek() == '"') return read_string(out);
      if (!skip_value()) return false;
      skip_ws();
      if (!eat(',')) return false;
    }
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  bool read_string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            uint32_t lo = 0;
            if (!hex4(lo)) return false;
            cp = (lo >= 0xDC00 && lo <= 0xDFFF) ? 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00)
                                                 : 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          append_utf8(cp, out);
          break;
        }
        default: out.push_back(e); break;
      }
    }
    return false;
  }

  bool skip_value() {
    if (peek() == '"') {
      std::string ignored;
      return read_string(ignored);
    }
    int depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        std::string ignored;
        if (!read_string(ignored)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) return true;
        --depth;
      }
      if (c == ',' && depth == 0) return true;
      ++i_;
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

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

  // Phase 1: read and parse the records; phase 2: pre-tokenize, map, count.
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts counts;
  double read_s = 0, count_s = 0;
  uint64_t docs = 0, text_bytes = 0, pieces = 0, bad_lines = 0;
  std::string line, text;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "cannot open: " << path << "\n";
      return 1;
    }
    auto t0 = Clock::now();
    while (std::getline(in, line)) {
      if (!JsonLine(line).find_string("text", text)) {
        ++bad_lines;
        continue;
      }
      if (text.empty()) continue;
      const auto t1 = Clock::now();
      read_s += std::chrono::duration<double>(t1 - t0).count();
      ++docs;
      text_bytes += text.size();
      for (const std::string& piece : pretokenize(text)) {
        ++counts[byte_level_encode(piece, table)];
        ++pieces;
      }
      t0 = Clock::now();
      count_s += std::chrono::duration<double>(t0 - t1).count();
    }
    read_s += seconds_since(t0);
  }
  std::printf("docs %llu\ntext_mb %.1f\nbad_lines %llu\nwords_total %llu\nwords_distinct %zu\n",
              static_cast<unsigned long long>(docs), text_bytes / 1048576.0,
              static_cast<unsigned long long>(bad_lines), static_cast<unsigned long long>(pieces),
              counts.size());
  std::printf("phase_read_s %.3f\nphase_count_s %.3f\nrss_after_count_mb %.1f\n", read_s, count_s,
              max_rss_mb());

  // build_words alone, to split the trainer's time into its phases.
  {
    CodepointIds cp_ids;
    const ByteToUnicodeCp cps = build_byte_to_unicode_cp();
    for (int b = 0; b < 256; ++b) cp_ids[cps[b]] = b;
    const auto t0 = Clock::now();
    const std::vector<Word> words = build_words(counts, cp_ids, min_freq);
    std::printf("phase_build_words_s %.3f\ntraining_words %zu\n", seconds_since(t0), words.size());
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
    if (!train_backend_byte_bpe(config, counts, out, err)) {
      std::cerr << err << "\n";
      return 1;
    }
    const double train_s = seconds_since(t0);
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
