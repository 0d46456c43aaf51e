// Feeds arbitrary bytes to the chunk file readers as a file: no crash,
// out-of-bounds read or allocation beyond what the file's size allows; a
// merged file has a checked header that announces at least its words, and
// what merged writes back and merges again to the same totals.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "train/chunk_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Two files per fuzzing process, in memory where the system allows.
struct FuzzFiles {
  std::string input;
  std::string rewritten;
  FuzzFiles() {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string base = std::string(dir) + "/chunk_file_fuzz_" + std::to_string(::getpid());
    input = base + ".cbk";
    rewritten = base + ".again.cbk";
  }
  ~FuzzFiles() {
    std::remove(input.c_str());
    std::remove(rewritten.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  std::FILE* f = std::fopen(files.input.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  check(std::fclose(f) == 0);

  ChunkHeader header;
  const bool header_reads = read_chunk_header(files.input, header);
  ChunkHeader checked;
  const bool header_fits = read_checked_chunk_header(files.input, checked);
  check(header_reads || !header_fits);

  WordCounts totals;
  uint64_t docs = 0;
  if (!merge_chunk_file(files.input, totals, &docs)) return 0;
  check(header_fits);
  check(docs == checked.docs);
  check(totals.size() <= checked.entries);

  ChunkCounts chunk;
  for (const auto& [word, count] : totals) {
    if (count > std::numeric_limits<uint32_t>::max()) return 0;
    chunk.emplace(word, static_cast<uint32_t>(count));
  }
  check(write_chunk_file(files.rewritten, chunk, docs));
  WordCounts again;
  uint64_t docs_again = 0;
  check(merge_chunk_file(files.rewritten, again, &docs_again));
  check(again == totals && docs_again == docs);
  return 0;
}
