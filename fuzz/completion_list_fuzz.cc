// Feeds arbitrary bytes to the completion list reader as a list under the
// run's signature: no crash, the loaded totals agree with the records, and a
// record appended afterwards always loads back whole (a torn or odd last
// line never joins it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tokenize/completion_list.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::string kSignature = "tokenizer_fingerprint=t|1|2;text_field=text;min_chars=1;"
                               "max_chars=20000;bos_id=-1;eos_id=0;dtype_bytes=2";

// One list file per fuzzing process, in memory where the system allows,
// removed after each input (libFuzzer may end without running atexit).
const std::string& list_path() {
  static const std::string path = [] {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/completion_list_fuzz_" + std::to_string(::getpid()) + ".list";
  }();
  return path;
}

struct RemoveOnReturn {
  ~RemoveOnReturn() { std::remove(list_path().c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::tokenize;
  const std::string& path = list_path();
  const RemoveOnReturn cleanup;
  // The first byte picks whether the input follows our header or stands alone.
  std::string text;
  if (size > 0 && (data[0] & 1) != 0) {
    text = "signature=" + kSignature + "\n# path size mtime docs skipped tokens\n";
  }
  if (size > 0) text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  std::fclose(f);

  CompletionMap map;
  CompletionListInfo info;
  std::string err;
  if (!detail::init_completion_records(path, kSignature, true, 0, map, info, err)) {
    check(!err.empty());  // another signature with records: refused with a message
    return 0;
  }
  uint64_t tokens = 0;
  for (const auto& [key, record] : map) {
    check(record.valid);
    tokens += record.tokens;
  }
  check(map.size() <= info.record_lines);
  if (map.size() == info.record_lines) check(tokens == info.recorded_tokens);

  FileTask task;
  task.id = "probe \"id\"\t\\";
  task.size = 11;
  task.mtime = -4;
  PartResult result;
  result.tokens = 7;
  std::mutex mutex;
  check(detail::append_completion_record(path, task, result, mutex, err));
  const CompletionListInfo before = info;
  check(detail::init_completion_records(path, kSignature, true, 0, map, info, err));
  check(info.kept);
  check(!info.torn_line_cut);
  if (before.kept) {
    check(info.record_lines == before.record_lines + 1);
    check(info.recorded_tokens == before.recorded_tokens + 7);
    check(info.unreadable_lines == before.unreadable_lines);
  }
  PartResult reused;
  check(detail::completion_is_reusable(task, map, reused) && reused.tokens == 7);
  return 0;
}
