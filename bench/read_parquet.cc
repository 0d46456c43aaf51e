// Reads one text column of a Parquet file through read_parquet_text_column and
// prints the record count, the text bytes delivered and the best wall time of
// several passes. Driven by bench/read_parquet.py, which sets the figures
// beside pyarrow.
//
// Usage: bench_read_parquet [--repeats N] [--field NAME] FILE

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/parquet_reader.h"

int main(int argc, char** argv) {
  int repeats = 3;
  std::string field = "text";
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeats" && i + 1 < argc) {
      repeats = std::atoi(argv[++i]);
    } else if (arg == "--field" && i + 1 < argc) {
      field = argv[++i];
    } else {
      path = arg;
    }
  }
  if (path.empty() || repeats < 1) {
    std::fprintf(stderr, "usage: bench_read_parquet [--repeats N] [--field NAME] FILE\n");
    return 2;
  }
  double best = 0;
  uint64_t records = 0;
  uint64_t text_bytes = 0;
  for (int r = 0; r < repeats; ++r) {
    records = 0;
    text_bytes = 0;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = read_parquet_text_column(
        path, field,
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
  std::printf("records=%llu bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(text_bytes), best);
  return 0;
}
