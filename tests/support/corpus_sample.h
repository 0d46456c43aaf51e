#pragma once
// Samples of the real-text corpora (en.jsonl, multi.jsonl: one {"text": ...}
// per line) for tests that need the texture of real documents. The folder is
// the one named by VORNIX_CORPUS, else the source tree's build/corpora, made
// there by scripts/make-corpus when it is not yet (as scripts/test.sh does
// up front).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vornix_test {

// What a test that finds no corpus says: the folder named lacks the files,
// or making them failed (the script's message is in the test's output).
inline constexpr const char* kNoCorpus =
    "no corpus: the folder in VORNIX_CORPUS lacks en.jsonl or multi.jsonl, or scripts/make-corpus "
    "failed to make build/corpora";

// The corpus folder, or "" when the one named lacks the files or none can be
// made.
inline std::string corpus_folder() {
  namespace fs = std::filesystem;
  auto has_files = [](const fs::path& dir) {
    return fs::is_regular_file(dir / "en.jsonl") && fs::is_regular_file(dir / "multi.jsonl");
  };
  if (const char* named = std::getenv("VORNIX_CORPUS"); named != nullptr && *named != '\0') {
    return has_files(named) ? std::string(named) : std::string();
  }
  const fs::path repo = fs::path(VORNIX_TEST_SOURCE_DIR).parent_path();  // of <repo>/tests
  const fs::path made = repo / "build" / "corpora";
  if (has_files(made)) return made.string();
  // Test programs run in parallel: the script lets one make the files while
  // the others wait, and each file appears whole.
  const std::string command =
      "'" + (repo / "scripts" / "make-corpus").string() + "' '" + made.string() + "' >&2";
  (void)std::system(command.c_str());
  return has_files(made) ? made.string() : std::string();
}

// Writes the whole lines of the corpus file `name` that fit in `max_bytes`,
// taking every `stride`-th line, to `out`; the number of bytes written, 0
// when there is no corpus.
inline uint64_t write_corpus_sample(const std::string& name, uint64_t max_bytes,
                                    const std::string& out, uint64_t stride = 1) {
  const std::string folder = corpus_folder();
  if (folder.empty()) return 0;
  std::ifstream in(folder + "/" + name, std::ios::binary);
  std::ofstream sample(out, std::ios::binary | std::ios::trunc);
  std::string line;
  uint64_t written = 0;
  for (uint64_t n = 0; std::getline(in, line); ++n) {
    if (n % stride != 0) continue;
    if (written + line.size() + 1 > max_bytes) {
      if (written > max_bytes / 2) break;
      continue;  // a long line early on does not end the sample
    }
    sample << line << '\n';
    written += line.size() + 1;
  }
  return sample ? written : 0;
}

// Samples of en.jsonl and multi.jsonl (at most `en_bytes` and `multi_bytes`,
// every `stride`-th line) written into `folder`; their paths, or an empty
// list when there is no corpus.
inline std::vector<std::string> write_corpus_samples(const std::filesystem::path& folder,
                                                     uint64_t en_bytes, uint64_t multi_bytes,
                                                     uint64_t stride) {
  const std::string en = (folder / "en.jsonl").string();
  const std::string multi = (folder / "multi.jsonl").string();
  if (write_corpus_sample("en.jsonl", en_bytes, en, stride) == 0 ||
      write_corpus_sample("multi.jsonl", multi_bytes, multi, stride + 2) == 0) {
    return {};
  }
  return {en, multi};
}

}  // namespace vornix_test
