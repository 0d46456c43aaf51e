// An input of a training run that is one of the files the run keeps in its
// chunk folder (a chunk, the manifest, the lock) would be removed or
// rewritten by the run before it is counted, and what the run counts would
// be its own state. Refused before any input is read or downloaded, with
// the folder as it was; so is an output the run could not create, before
// the counting that it would otherwise follow.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/train_run.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::last_line;
using vornix_test::run_train_captured;
using vornix_test::snapshot;
using vornix_test::TrainFolder;
using vornix_test::write_file;

// %f stands for the run folder (with its trailing "/"), %c for the chunk folder.
std::string filled(std::string text, const std::string& f, const std::string& chunks) {
  for (size_t at; (at = text.find("%f")) != std::string::npos;) text.replace(at, 2, f);
  for (size_t at; (at = text.find("%c")) != std::string::npos;) text.replace(at, 2, chunks);
  return text;
}

struct Case {
  const char* what;
  bool after_a_run;  // the chunk folder holds a finished run's files
  void (*set)(Config& c, const std::string& f, const std::string& input);
  const char* message;
};

TEST(InputsOverChunkFolder, RefusedBeforeAnyInputIsReadWithTheFolderAsItWas) {
  const std::vector<Case> cases = {
      {"the chunk files as a glob", true,
       [](Config& c, const std::string& f, const std::string&) { c.data_glob = f + "own/*.cbk"; },
       "data_glob reaches into chunk_dir: the pattern %fown/*.cbk matches "
       "%c/chunk_00000000.cbk; set chunk_dir outside the pattern's folder or narrow the pattern"},
      {"a glob over the chunk folder", true,
       [](Config& c, const std::string& f, const std::string&) { c.data_glob = f + "own/*"; },
       "data_glob reaches into chunk_dir: the pattern %fown/* matches %c/chunks.manifest; "
       "set chunk_dir outside the pattern's folder or narrow the pattern"},
      {"the same through a link to the folder", true,
       [](Config& c, const std::string& f, const std::string&) { c.data_glob = f + "link/*"; },
       "data_glob reaches into chunk_dir: the pattern %flink/* matches %c/chunks.manifest; "
       "set chunk_dir outside the pattern's folder or narrow the pattern"},
      {"a glob over a chunk folder not made yet", false,
       [](Config& c, const std::string& f, const std::string&) { c.data_glob = f + "*"; },
       "data_glob reaches into chunk_dir: the pattern %f* matches %c/chunks.manifest; "
       "set chunk_dir outside the pattern's folder or narrow the pattern"},
      {"the manifest in the list, beside a real input", true,
       [](Config& c, const std::string& f, const std::string&) { c.data_list = f + "list.txt"; },
       "an input in data_list and chunk_dir/chunks.manifest name the same file: "
       "%fown/chunks.manifest"},
      {"the chunks as a glob line of the list", true,
       [](Config& c, const std::string& f, const std::string&) { c.data_list = f + "globs.txt"; },
       "an input in data_list and chunk_dir/chunk_00000000.cbk name the same file: "
       "%fown/chunk_00000000.cbk"},
      {"a chunk as an entry, spelled through the link", true,
       [](Config& c, const std::string& f, const std::string& input) {
         c.input_entries = {input, f + "link/chunk_00000000.cbk"};
       },
       "input_entries and chunk_dir/chunk_00000000.cbk name the same file: "
       "%flink/chunk_00000000.cbk"},
      {"the lock as an entry", true,
       [](Config& c, const std::string& f, const std::string& input) {
         c.input_entries = {input, f + "own/vornix.lock"};
       },
       "input_entries and chunk_dir/vornix.lock name the same file: %fown/vornix.lock"},
      {"the list file is the manifest", true,
       [](Config& c, const std::string& f, const std::string&) {
         c.data_list = f + "own/chunks.manifest";
       },
       "data_list and chunk_dir/chunks.manifest name the same file: %fown/chunks.manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrainFolder run;
    const std::string f = run.dir.file("");
    run.config.chunk_dir = f + "own";
    run.config.min_freq = 1;
    run.config.resume = false;
    const std::string input = run.input("in.jsonl", {"alpha beta", "beta gamma", "alpha gamma"});
    write_file(f + "list.txt", "in.jsonl\nown/chunks.manifest\n");
    write_file(f + "globs.txt", "in.jsonl\nown/*.cbk\n");
    fs::create_directory_symlink(f + "own", f + "link");
    if (c.after_a_run) {
      run.config.input_entries = {input};
      const auto first = run_train_captured(run.config);
      ASSERT_EQ(first.rc, 0) << first.err;
      ASSERT_TRUE(fs::exists(f + "own/chunk_00000000.cbk"));
      run.config.input_entries.clear();
    }
    const auto before = snapshot(run.dir.path());
    Config config = run.config;
    c.set(config, f, input);
    const auto result = run_train_captured(config);
    EXPECT_EQ(result.rc, 1);
    EXPECT_EQ(last_line(result.err), filled(c.message, f, config.chunk_dir)) << result.err;
    EXPECT_EQ(result.err.find("Trainer:"), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(run.dir.path()), before);
    EXPECT_EQ(fs::exists(f + "own"), c.after_a_run);
  }
}

// The refusal comes from what the local list names: the web input beside
// it is not downloaded, and no download cache is made.
TEST(InputsOverChunkFolder, ARefusalByAListedFileDownloadsNothing) {
  std::atomic<int> requests{0};
  vornix_test::HttpServer http;
  const std::string url =
      vornix_test::serve_counted(http, "/web.jsonl", "{\"text\": \"from the web\"}\n", requests);
  struct Listed {
    const char* what;
    const char* output;  // the output that names in.jsonl, or "" for the chunk line
    std::string lines;
    const char* message;
  };
  const std::vector<Listed> cases = {
      {"the tokenizer over a listed input", "output_json", url + "\nin.jsonl\n",
       "output_json and an input in data_list name the same file: %fin.jsonl"},
      {"the vocab over a listed input", "output_vocab", url + "\nin.jsonl\n",
       "output_vocab and an input in data_list name the same file: %fin.jsonl"},
      {"a chunk of the folder listed", "", url + "\nin.jsonl\nown/chunk_00000000.cbk\n",
       "an input in data_list and chunk_dir/chunk_00000000.cbk name the same file: "
       "%fown/chunk_00000000.cbk"},
  };
  for (const Listed& c : cases) {
    SCOPED_TRACE(c.what);
    TrainFolder run;
    const std::string f = run.dir.file("");
    run.config.chunk_dir = f + "own";
    run.config.min_freq = 1;
    run.input("in.jsonl", {"alpha beta", "beta gamma", "alpha gamma"});
    write_file(f + "list.txt", c.lines);
    const std::string own(c.output);
    if (own.empty()) {
      // The chunk folder of an earlier run, without its download cache.
      Config first = run.config;
      first.input_entries = {f + "in.jsonl"};
      ASSERT_EQ(run_train_captured(first).rc, 0);
    }
    const auto before = snapshot(run.dir.path());
    Config config = run.config;
    config.data_list = f + "list.txt";
    if (own == "output_json") config.output_json = f + "in.jsonl";
    if (own == "output_vocab") config.output_vocab = f + "in.jsonl";
    const auto result = run_train_captured(config);
    EXPECT_EQ(result.rc, 1);
    EXPECT_EQ(last_line(result.err), filled(c.message, f, config.chunk_dir)) << result.err;
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(fs::exists(f + "own/remote_inputs"));
    EXPECT_EQ(snapshot(run.dir.path()), before);
  }
}

// An output whose folder is missing, or that is a folder, is refused in the
// first step, with the writer's own words, before anything is made; one in
// a folder that the chunk folder's creation makes is written.
TEST(OutputPlaces, AnOutputThatCannotBeMadeIsRefusedBeforeCounting) {
  struct Place {
    const char* what;
    void (*set)(Config& c, const std::string& f);
    const char* message;  // "" for a run that works
  };
  const std::vector<Place> cases = {
      {"the tokenizer in a missing folder",
       [](Config& c, const std::string& f) { c.output_json = f + "missing/t.json"; },
       "failed to write tokenizer.json: %fmissing/t.json: the folder %fmissing does not exist"},
      {"the vocab in place of a folder",
       [](Config& c, const std::string& f) { c.output_vocab = f + "sub"; },
       "failed to write vocab.json: %fsub: it is a folder"},
      {"the merges below a file",
       [](Config& c, const std::string& f) { c.output_merges = f + "in.jsonl/merges.txt"; },
       "failed to write merges.txt: %fin.jsonl/merges.txt: %fin.jsonl is not a folder"},
      {"the tokenizer beside a chunk folder made by the run",
       [](Config& c, const std::string& f) {
         c.chunk_dir = f + "new/chunks";
         c.output_json = f + "new/t.json";
       },
       ""},
      {"the vocab in the chunk folder made by the run",
       [](Config& c, const std::string& f) {
         c.chunk_dir = f + "new/chunks";
         c.output_vocab = f + "new/chunks/vocab.json";
       },
       ""},
  };
  for (const Place& c : cases) {
    SCOPED_TRACE(c.what);
    TrainFolder run;
    const std::string f = run.dir.file("");
    fs::create_directory(f + "sub");
    run.config.min_freq = 1;
    run.config.input_entries = {run.input("in.jsonl", {"alpha beta", "beta gamma"})};
    c.set(run.config, f);
    const auto before = snapshot(run.dir.path());
    const auto result = run_train_captured(run.config);
    const std::string message = filled(c.message, f, run.config.chunk_dir);
    if (message.empty()) {
      EXPECT_EQ(result.rc, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.rc, 1);
    EXPECT_EQ(last_line(result.err), message) << result.err;
    EXPECT_EQ(result.err.find("Trainer:"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(run.config.chunk_dir));
    EXPECT_EQ(snapshot(run.dir.path()), before);
  }
}

}  // namespace
