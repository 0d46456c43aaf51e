// A run killed while writing "tokenizer.json", "vocab.json" or "merges.txt"
// leaves the writer's temporary file beside it; a later successful run
// removes such leftovers of the files it writes, and nothing else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/train_run.h"
#include "tokenizer/file_write.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::names_in;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix_test::write_file;

std::vector<std::string> names_in_folder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string temp_name(const std::string& target, pid_t pid, int n) {
  return target + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

// A killed writer of tokenizer.json leaves its temporary behind, two more are planted under the
// same dead pid, and names that differ from that shape must be kept. The folder's final contents
// are then checked name by name.
TEST(LeftoverTemps, ASuccessfulRunRemovesWhatKilledWritersOfItsOutputsLeft) {
  TrainFolder run;
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there", "world"})};
  // A writer of tokenizer.json killed before its commit.
  const pid_t killed = ::fork();
  if (killed == 0) {
    OutputFile out;
    // If open fails the child exits without a temporary, and the count check below fails by one.
    if (out.open(run.config.output_json)) {
      // 2 << 20 is 2,097,152 bytes written before the kill.
      out.write(std::string(2 << 20, 'p'));
      ::kill(::getpid(), SIGKILL);
    }
    ::_exit(1);
  }
  // Reaping the child ensures the temporary exists before anything is counted, and that the pid in
  // its name belongs to an ended process.
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  // Counters 4 and 5 stand for other writes by the same dead process; temp_name("vocab.json",
  // 4242, 4) gives "vocab.json.4242.4.tmp".
  write_file(run.dir.file(temp_name("vocab.json", killed, 4)), "stale");
  write_file(run.dir.file(temp_name("merges.txt", killed, 5)), "stale");
  // Each name misses the leftover shape in one way: no pid and counter, no counter, a file the run
  // does not write, the pid of a process other than the dead child, or a different extension.
  const std::vector<std::string> look_alikes = {
      "tokenizer.json.tmp", "tokenizer.json." + std::to_string(killed) + ".tmp",
      temp_name("notes.json", killed, 0), temp_name("tokenizer.json", ::getppid(), 0),
      temp_name("vocab.jsonl", killed, 0)};
  for (const std::string& name : look_alikes) write_file(run.dir.file(name), "keep");
  const size_t before = names_in(run.dir).size();
  // The four are a.jsonl, the killed writer's tokenizer.json temporary and the two stale ones.
  ASSERT_EQ(before, look_alikes.size() + 4);  // the input and three leftovers

  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  std::vector<std::string> expected = look_alikes;
  // The chunk folder "chunks" is made by the run inside the run folder; no temporary remains among
  // the expected names.
  for (const char* name : {"a.jsonl", "chunks", "tokenizer.json", "vocab.json", "merges.txt"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(run.dir), expected);
}

// The temporaries that killed writers of chunks and of the manifest left in
// the chunk folder are removed only by a run that goes on: a resume refused
// for any reason leaves the folder exactly as it found it.
TEST(LeftoverTemps, ARefusedResumeLeavesTheChunkFolderAsItWas) {
  TrainFolder run;
  const std::string a = run.input("a.jsonl", {"alpha beta", "beta gamma", "alpha gamma"});
  const std::string b = run.input("b.jsonl", {"gamma delta", "delta alpha"});
  // With records_per_chunk 1, a's three records and b's two make five chunks, chunk_00000000 to
  // chunk_00000004, as the final check expects.
  run.config.input_entries = {a, b};
  run.config.records_per_chunk = 1;
  run.config.min_freq = 1;
  ASSERT_EQ(run_train_captured(run.config).rc, 0);
  // The manifest, a's bytes and a's write time are saved so each case can start again from the
  // finished run's state.
  const fs::path chunks = run.config.chunk_dir;
  const std::string manifest = (chunks / "chunks.manifest").string();
  const std::string recorded = vornix_test::read_file(manifest);
  const std::string a_bytes = vornix_test::read_file(a);
  const fs::file_time_type a_time = fs::last_write_time(a);
  // A child that exits at once and is reaped gives the pid of an ended process to name the
  // leftovers by.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::vector<std::string> leftovers = {temp_name("chunk_00000004.cbk", ended, 0),
                                             temp_name("chunks.manifest", ended, 1)};

  struct Case {
    const char* what;
    void (*change)(Config&);
    std::string manifest;  // the manifest's bytes for the run; "" when removed
    std::string a;         // the bytes of input a for the run
    int seconds;           // its last-write time moved on by this much
    const char* reason;
  };
  // Keeps every line of the recorded manifest but the first, which is replaced by a version-1
  // header.
  const std::string v1 = "vornix-chunk-manifest 1\n" + recorded.substr(recorded.find('\n') + 1);
  // Each reason only has to appear in the error, so the memory-cap case checks the text up to
  // "now" and leaves out the new value.
  const std::vector<Case> cases = {
      {"another trainer's word splitting", [](Config& c) { c.trainer = TrainerKind::bpe; },
       recorded, a_bytes, 0, "word splitting was byte_level, now whitespace"},
      {"another text field", [](Config& c) { c.text_field = "body"; }, recorded, a_bytes, 0,
       "text_field was \"text\", now \"body\""},
      {"another batch size", [](Config& c) { c.records_per_chunk = 2; }, recorded, a_bytes, 0,
       "records_per_chunk was 1, now 2"},
      {"another document cut", [](Config& c) { c.max_chars_per_doc = 4; }, recorded, a_bytes, 0,
       "max_chars_per_doc was 20000, now 4"},
      {"another top_k", [](Config& c) { c.top_k = 7; }, recorded, a_bytes, 0, "top_k was 200000, now 7"},
      {"another reduce cadence", [](Config& c) { c.chunk_docs = 3; }, recorded, a_bytes, 0,
       "chunk_docs was 20000, now 3"},
      {"a memory cap", [](Config& c) { c.max_memory_mb = 1; }, recorded, a_bytes, 0,
       "local count cap (top_k, or max_memory_mb per thread) was 200000, now"},
      {"an input gone", [](Config& c) { c.input_entries.pop_back(); }, recorded, a_bytes, 0,
       "number of inputs was 2, now 1"},
      {"the inputs in another order",
       [](Config& c) { std::swap(c.input_entries[0], c.input_entries[1]); }, recorded, a_bytes, 0,
       "input 1 was "},
      {"a changed input", [](Config&) {}, recorded, a_bytes + "{\"text\": \"more\"}\n", 0,
       "size of input 1 ("},
      {"a touched input", [](Config&) {}, recorded, a_bytes, 5, "last-write time of input 1 ("},
      {"no manifest", [](Config&) {}, "", a_bytes, 0,
       "the folder holds chunk files but no manifest of the run that counted them"},
      {"a damaged manifest", [](Config&) {}, recorded.substr(0, 30), a_bytes, 0,
       "failed to read chunk manifest: "},
      {"a manifest of the older version", [](Config&) {}, v1, a_bytes, 0,
       "its chunks were counted by an older version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The manifest, the leftovers and input a are reset for each case, because a case before it
    // may have removed the manifest or changed a.
    if (c.manifest.empty()) {
      fs::remove(manifest);
    } else {
      write_file(manifest, c.manifest);
    }
    for (const std::string& name : leftovers) write_file((chunks / name).string(), "half written");
    write_file(a, c.a);
    // Set after write_file, which moves the time itself; with 0 seconds this puts back the
    // recorded time.
    fs::last_write_time(a, a_time + std::chrono::seconds(c.seconds));
    Config config = run.config;
    c.change(config);
    // The snapshot is taken after the leftovers are written, so comparing it afterwards shows that
    // the refused run kept them.
    const auto before = vornix_test::snapshot(chunks);
    const auto result = run_train_captured(config);
    EXPECT_EQ(result.rc, 1);
    // rfind with position 0 matches only at the start, so this checks that the last line begins
    // with "cannot resume (".
    EXPECT_EQ(vornix_test::last_line(result.err).rfind("cannot resume (", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(vornix_test::snapshot(chunks), before);
  }
  // Once the run may go on, the leftovers go.
  write_file(manifest, recorded);
  write_file(a, a_bytes);
  fs::last_write_time(a, a_time);
  // Once everything matches the finished run, the resume goes on and must remove these two
  // temporaries.
  for (const std::string& name : leftovers) write_file((chunks / name).string(), "half written");
  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_EQ(names_in_folder(chunks), (std::vector<std::string>{
                                         "chunk_00000000.cbk", "chunk_00000001.cbk",
                                         "chunk_00000002.cbk", "chunk_00000003.cbk",
                                         "chunk_00000004.cbk", "chunks.manifest", "vornix.lock"}));
}

}  // namespace
