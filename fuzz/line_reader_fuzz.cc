// Writes arbitrary bytes to a file and reads it with every line reader and
// through for_each_text_record under several names: no crash, hang or
// out-of-bounds read, and the plain reader gives back exactly the file's
// lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/line_reader.h"
#include "input/text_records.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// One file per fuzzing process, seen under a document name and a
// compressed-lines name through a hard link.
struct FuzzFiles {
  std::string json;
  std::string jsonl_xz;
  FuzzFiles() {
    // A memory-backed folder keeps each run off the disk.
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string base = std::string(dir) + "/line_reader_fuzz_" + std::to_string(::getpid());
    json = base + ".json";
    jsonl_xz = base + ".jsonl.xz";
  }
  ~FuzzFiles() {
    std::remove(json.c_str());
    std::remove(jsonl_xz.c_str());
  }
};

std::vector<std::string> expected_lines(std::string_view data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = data.size();
    std::string line(data.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  std::FILE* f = std::fopen(files.json.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  check(std::fclose(f) == 0);
  static const bool linked = ::link(files.json.c_str(), files.jsonl_xz.c_str()) == 0;
  check(linked);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  check(read_text_lines(files.json, [&](std::string_view line) { lines.emplace_back(line); }));
  check(lines == expected_lines(bytes));

  const LineCallback ignore_line = [](std::string_view) {};
  read_gz_lines(files.json, ignore_line);
  read_xz_lines(files.json, ignore_line);

  const TextCallback ignore_text = [](const std::string& text) { check(!text.empty()); };
  std::string err;
  for (const std::string* path : {&files.json, &files.jsonl_xz}) {
    err.clear();
    // A failure names the file (a reason in brackets may follow it).
    if (!for_each_text_record(*path, "text", ignore_text, err)) {
      check(err.find(": " + *path) != std::string::npos);
    }
  }
  return 0;
}
