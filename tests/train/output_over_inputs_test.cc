// An output of a training run that comes to one file with an input, the
// list file or a file the job keeps in its chunk folder would replace it:
// the run would destroy the user's corpus, or the state the next resume
// reads. Refused before any input is read, naming both settings, with
// every file as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "input/input_entry.h"
#include "input/remote_cache.h"
#include "support/train_run.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::last_line;
using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::snapshot;
using vornix_test::TrainFolder;
using vornix_test::write_file;

// Nothing answers on port 9: a download tried would fail with its own message.
constexpr const char* kWebInput = "http://127.0.0.1:9/corpus.jsonl";

// One file collision to refuse: which settings set points where, whether a finished run's chunk
// folder exists first, and the expected last line of the error output.
struct Case {
  const char* what;
  bool after_a_run;  // the chunk folder holds a finished run's files
  // Points the settings at the files; `f` is the run folder with a trailing
  // "/", `chunks` the chunk folder.
  void (*set)(Config& c, const std::string& f, const std::string& chunks);
  std::string message;  // %f stands for the run folder, %c for the chunk folder
};

// Each "%f" is replaced first, then each "%c", searching from the start every time; with f "/r/",
// "%fin.jsonl" becomes "/r/in.jsonl".
std::string filled(std::string text, const std::string& f, const std::string& chunks) {
  for (size_t at; (at = text.find("%f")) != std::string::npos;) text.replace(at, 2, f);
  for (size_t at; (at = text.find("%c")) != std::string::npos;) text.replace(at, 2, chunks);
  return text;
}

TEST(OutputOverInputs, RefusedBeforeAnyInputIsReadWithEveryFileAsItWas) {
  // It is static so the captureless lambdas below, which must convert to function pointers, can
  // still use it. It is built from the same naming calls as the download cache.
  static const std::string download =
      remote_cache_file_name(normalize_input_id(kWebInput), remote_cache_suffix(kWebInput));
  const std::vector<Case> cases = {
      {"the tokenizer over the glob's input", false,
       [](Config& c, const std::string& f, const std::string&) {
         c.data_glob = f + "in.jsonl";
         c.output_json = f + "in.jsonl";
       },
       "output_json and data_glob name the same file: %fin.jsonl"},
      {"the vocab over an entry spelled another way, a web input after it", false,
       [](Config& c, const std::string& f, const std::string&) {
         // sub exists (made below), so sub/../in.jsonl comes to in.jsonl. The web input after it
         // would fail on port 9 with its own message, so the expected line shows the refusal comes
         // first.
         c.input_entries = {f + "in.jsonl", kWebInput};
         c.output_vocab = f + "sub/../in.jsonl";
       },
       "output_vocab and input_entries name the same file: %fsub/../in.jsonl"},
      {"the merges over an entry given as a file URL", false,
       [](Config& c, const std::string& f, const std::string&) {
         c.input_entries = {"file://" + f + "in.jsonl", kWebInput};
         c.output_merges = f + "./in.jsonl";
       },
       "output_merges and input_entries name the same file: %f./in.jsonl"},
      {"through a link to the input", false,
       [](Config& c, const std::string& f, const std::string&) {
         // The glob matches in.jsonl only; link.json, a symbolic link to it, is not matched yet
         // still resolves to the same file.
         c.data_glob = f + "*.jsonl";
         c.output_json = f + "link.json";
       },
       "output_json and data_glob name the same file: %flink.json"},
      {"a hard link of the input", false,
       [](Config& c, const std::string& f, const std::string&) {
         // hard.json is a hard link to in.jsonl, so the two share a file with no link to follow.
         c.data_glob = f + "in.jsonl";
         c.output_vocab = f + "hard.json";
       },
       "output_vocab and data_glob name the same file: %fhard.json"},
      {"an input of the list", false,
       [](Config& c, const std::string& f, const std::string&) {
         // The list's line "in.jsonl" comes to the file in the run folder, as the message shows.
         c.data_list = f + "list.txt";
         c.output_merges = f + "in.jsonl";
       },
       "output_merges and an input in data_list name the same file: %fin.jsonl"},
      {"the list file", false,
       [](Config& c, const std::string& f, const std::string&) {
         c.data_list = f + "list.txt";
         c.output_json = f + "list.txt";
       },
       "output_json and data_list name the same file: %flist.txt"},
      {"the list file given as a file URL", false,
       [](Config& c, const std::string& f, const std::string&) {
         c.data_list = "file://" + f + "list.txt";
         c.output_vocab = f + "list.txt";
       },
       "output_vocab and data_list name the same file: %flist.txt"},
      {"the chunk manifest", true,
       [](Config& c, const std::string&, const std::string& chunks) {
         c.output_json = chunks + "/chunks.manifest";
       },
       "output_json and chunk_dir/chunks.manifest name the same file: %c/chunks.manifest"},
      {"the manifest of a chunk folder not made yet", false,
       [](Config& c, const std::string&, const std::string& chunks) {
         // No run has made the chunk folder; the final check that it still does not exist shows
         // the refusal creates nothing.
         c.output_json = chunks + "/chunks.manifest";
       },
       "output_json and chunk_dir/chunks.manifest name the same file: %c/chunks.manifest"},
      {"the lock file", true,
       [](Config& c, const std::string&, const std::string& chunks) {
         c.output_vocab = chunks + "/vornix.lock";
       },
       "output_vocab and chunk_dir/vornix.lock name the same file: %c/vornix.lock"},
      {"a chunk file", true,
       [](Config& c, const std::string&, const std::string& chunks) {
         // The detour through ../chunks works because chunk_dir's last part is "chunks"; the
         // message repeats the output as spelled.
         c.output_merges = chunks + "/../chunks/chunk_00000000.cbk";
       },
       "output_merges and chunk_dir/chunk_00000000.cbk name the same file: "
       "%c/../chunks/chunk_00000000.cbk"},
      {"a web input's download", false,
       [](Config& c, const std::string& f, const std::string& chunks) {
         c.input_entries = {f + "in.jsonl", kWebInput};
         // The output names the path where the web input's download would be cached inside the
         // chunk folder.
         c.output_json = chunks + "/remote_inputs/" + download;
       },
       "output_json and chunk_dir/remote_inputs/" + download +
           " name the same file: %c/remote_inputs/" + download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrainFolder run;
    const std::string f = run.dir.file("");
    // The set functions receive this chunk_dir, which the copy made below keeps unchanged.
    const std::string& chunks = run.config.chunk_dir;
    const std::string input = run.input("in.jsonl", {"alpha beta", "beta gamma", "alpha gamma"});
    write_file(f + "list.txt", "in.jsonl\n");
    fs::create_directories(f + "sub");
    fs::create_symlink(input, f + "link.json");
    fs::create_hard_link(input, f + "hard.json");
    run.config.min_freq = 1;
    // The first run fills the chunk folder; its entries are then cleared so that each case chooses
    // its own inputs.
    if (c.after_a_run) {
      run.config.input_entries = {input};
      const auto first = run_train_captured(run.config);
      ASSERT_EQ(first.rc, 0) << first.err;
      run.config.input_entries.clear();
    }
    const auto before = snapshot(run.dir.path());
    Config config = run.config;
    c.set(config, f, chunks);
    // Cases that only set an output get in.jsonl as their one input, so the run has something to
    // count.
    if (config.input_entries.empty() && config.data_glob.empty() && config.data_list.empty()) {
      config.input_entries = {input};
    }
    const auto result = run_train_captured(config);
    EXPECT_EQ(result.rc, 1);
    EXPECT_EQ(last_line(result.err), filled(c.message, f, chunks)) << result.err;
    // No "[processing]" in the error output means no input was read.
    EXPECT_EQ(result.err.find("[processing]"), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(run.dir.path()), before);
    EXPECT_EQ(fs::exists(chunks), c.after_a_run);
  }
}

// An output that is not written may name an input: nothing is replaced.
TEST(OutputOverInputs, AnOutputThatIsNotWrittenMayNameAnInput) {
  TrainFolder run;
  const std::string input = run.input("in.jsonl", {"alpha beta", "beta gamma", "alpha gamma"});
  const std::string bytes = read_file(input);
  run.config.min_freq = 1;
  run.config.input_entries = {input};
  // With vocab writing off and a wordpiece trainer, which writes no merges, neither output is
  // written, so both may name the input and its bytes stay unchanged.
  run.config.write_vocab = false;
  run.config.output_vocab = input;
  run.config.trainer = TrainerKind::wordpiece;  // writes no merges
  run.config.output_merges = input;
  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  EXPECT_EQ(read_file(input), bytes);
}

}  // namespace
