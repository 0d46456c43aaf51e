// Reads corpus files through for_each_text_record and prints, per file, the
// record count, the text bytes delivered and the best wall time of several
// passes. Driven by bench/read_records.py, which sets the figures beside
// zcat, xzcat and a Python json loop.
//
// Usage: bench_read_records [--repeats N] [--field NAME] FILE...

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/text_records.h"

int main(int argc, char** argv) {
  int repeats = 3;
  std::string field = "text";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeats" && i + 1 < argc) {
      repeats = std::atoi(argv[++i]);
    } else if (arg == "--field" && i + 1 < argc) {
      field = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || repeats < 1) {
    std::fprintf(stderr, "usage: bench_read_records [--repeats N] [--field NAME] FILE...\n");
    return 2;
  }
  for (const std::string& path : files) {
    double best = 0;
    uint64_t records = 0;
    uint64_t text_bytes = 0;
    for (int r = 0; r < repeats; ++r) {
      records = 0;
      text_bytes = 0;
      std::string err;
      const auto start = std::chrono::steady_clock::now();
      const bool ok = for_each_text_record(path, field,
                                           [&](const std::string& text) {
                                             ++records;
                                             text_bytes += text.size();
                                           },
                                           err);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
      }
      if (r == 0 || seconds < best) best = seconds;
    }
    std::printf("file=%s records=%llu text_bytes=%llu seconds=%.6f\n", path.c_str(),
                static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(text_bytes), best);
  }
  return 0;
}
