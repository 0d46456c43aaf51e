#include "tokenize/resume_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_mini_job.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

class ResumeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files = mini_files({30, 0, 75, 12});
    ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err;
    ASSERT_TRUE(fs::exists(paths.meta_json));
  }

  // prepare_run_output over the finished folder.
  bool prepare(const std::vector<MiniFile>& inputs, bool resume, const std::string& signature) {
    ShardWriter writer(paths.shard_dir, 2, opt.max_tokens_per_shard);
    return prepare_run_output(paths, signature, resume, mini_tasks(inputs), writer, state, err);
  }

  TempDir tmp;
  std::string out = (tmp.path() / "out").string();
  OutputPaths paths = make_output_paths(out);
  MiniJobOptions opt;
  std::vector<MiniFile> files;
  ResumeState state;
  std::string err;
};

TEST_F(ResumeStateTest, AFinishedRunResumesWithEveryFileReusable) {
  ASSERT_TRUE(prepare(files, true, opt.signature)) << err;
  EXPECT_TRUE(state.list.kept);
  EXPECT_EQ(state.list.record_lines, files.size());
  EXPECT_EQ(state.cut_tokens, 0u);
  EXPECT_FALSE(fs::exists(paths.meta_json));  // the run is under way again
  for (const FileTask& t : mini_tasks(files)) {
    PartResult r;
    EXPECT_TRUE(detail::completion_is_reusable(t, state.completions, r)) << t.id;
  }
}

// A touched tokenizer file changes the fingerprint: the resume stops and
// the finished corpus stays, "meta.json" included.
TEST_F(ResumeStateTest, OtherSettingsStopTheResumeAndDeleteNothing) {
  const auto before = snapshot(out);
  std::string touched = opt.signature;
  touched.replace(touched.find("t|1|1"), 5, "t|1|2");
  EXPECT_FALSE(prepare(files, true, touched));
  EXPECT_NE(err.find("completion list was written with other settings: tokenizer_fingerprint "
                     "(was \"t|1|1\", now \"t|1|2\")"),
            std::string::npos)
      << err;
  EXPECT_EQ(snapshot(out), before);
}

TEST_F(ResumeStateTest, AChangedInputStopsTheResume) {
  const auto before = snapshot(out);
  std::vector<MiniFile> changed = files;
  changed[2].mtime += 1;
  EXPECT_FALSE(prepare(changed, true, opt.signature));
  EXPECT_EQ(err,
            "input changed since it was tokenized (its size or last-write time differs from its "
            "completion record); a run without resume starts afresh: in/file_2.jsonl");
  EXPECT_EQ(snapshot(out), before);
}

// Its ids are in the shards, so the totals could never agree at the end:
// stopped before any work instead of after it.
TEST_F(ResumeStateTest, ARecordedInputThatIsGoneStopsTheResume) {
  const auto before = snapshot(out);
  EXPECT_FALSE(prepare({files[0], files[1], files[3]}, true, opt.signature));
  EXPECT_EQ(err,
            "input recorded in the completion list is no longer among the inputs (its ids are in "
            "the shards); a run without resume starts afresh: in/file_2.jsonl");
  EXPECT_EQ(snapshot(out), before);
  // A recorded file without ids may go: nothing of it is in the shards.
  EXPECT_TRUE(prepare({files[0], files[2], files[3]}, true, opt.signature)) << err;
}

TEST_F(ResumeStateTest, ShardsWithoutTheirListStopTheResume) {
  fs::remove_all(paths.cache_dir);  // e.g. to free the download cache
  const auto before = snapshot(out);
  EXPECT_FALSE(prepare(files, true, opt.signature));
  EXPECT_EQ(err.rfind("the shards hold 117 ids but the completion list is missing or empty", 0),
            0u)
      << err;
  EXPECT_EQ(snapshot(out), before);
}

TEST_F(ResumeStateTest, FewerIdsThanRecordedStopTheResume) {
  for (const auto& name : shard_names(paths.shard_dir)) fs::remove(paths.shard_dir / name);
  const auto before = snapshot(out);
  EXPECT_FALSE(prepare(files, true, opt.signature));
  EXPECT_EQ(err, "resume state mismatch: completed.list tokens=117, existing shards tokens=0; "
                 "shard file missing: " + (paths.shard_dir / "train_000000.bin").string() +
                 ". Please run with --no-resume or clean output dir.");
  EXPECT_EQ(snapshot(out), before);
}

TEST_F(ResumeStateTest, UnreadableRecordsWithATailStopTheResume) {
  write_file(paths.completed_list.string(),
             read_file(paths.completed_list.string()) + "\"broken\"\tnot-a-number\n");
  ASSERT_TRUE(prepare(files, true, opt.signature)) << err;  // no tail: nothing to guess

  // Half-done again: ids of a file cut short after the last record.
  ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err;
  fs::remove(paths.meta_json);
  const std::string last = (paths.shard_dir / "train_000002.bin").string();
  write_file(last, read_file(last) + std::string(8, '\1'));
  const auto before = snapshot(out);
  EXPECT_FALSE(prepare(files, true, opt.signature));
  EXPECT_NE(err.find("completion list has 1 unreadable record lines"), std::string::npos) << err;
  EXPECT_EQ(snapshot(out), before);
}

TEST_F(ResumeStateTest, WithoutResumeEverythingStartsAfresh) {
  std::string touched = opt.signature;
  touched.replace(touched.find("t|1|1"), 5, "t|1|2");
  ASSERT_TRUE(prepare(files, false, touched)) << err;
  EXPECT_FALSE(state.list.kept);
  EXPECT_FALSE(fs::exists(paths.meta_json));
  EXPECT_EQ(shard_names(paths.shard_dir), std::vector<std::string>{"train_000000.bin"});
  EXPECT_EQ(fs::file_size(paths.shard_dir / "train_000000.bin"), 0u);
  EXPECT_EQ(read_file(paths.completed_list.string()),
            "signature=" + touched + "\n# path size mtime docs skipped tokens\n");
}

TEST_F(ResumeStateTest, IdsBeyondTheRecordsAreCut) {
  // A file that reached the shards but not the list.
  ShardWriter writer(paths.shard_dir, 2, opt.max_tokens_per_shard);
  {
    ResumeState s;
    ASSERT_TRUE(prepare_run_output(paths, opt.signature, true, mini_tasks(files), writer, s, err));
  }
  ASSERT_TRUE(writer.append_tokens(mini_ids(99, 140), err));
  std::vector<ShardInfo> shards;
  uint64_t total = 0;
  ASSERT_TRUE(writer.finalize(shards, total, err));
  ASSERT_EQ(total, 117u + 140);

  ASSERT_TRUE(prepare(files, true, opt.signature)) << err;
  EXPECT_EQ(state.cut_tokens, 140u);
  EXPECT_EQ(shard_stream(paths.shard_dir, 2), recorded_stream(out, files));
}

// A refused resume must leave the folder exactly as it found it, also when
// the list ends in a torn line or a killed writer left a temporary of it:
// the cut and the clean-up wait until every check has passed.
TEST_F(ResumeStateTest, ARefusedResumeChangesNoByteOfTheFolder) {
  const std::string list = paths.completed_list.string();
  const std::string whole = read_file(list);
  const std::string header = whole.substr(0, whole.find('\n'));  // the signature line
  const size_t records = whole.find('\n', header.size() + 1) + 1;  // after both header lines
  const std::string first_record = whole.substr(records, whole.find('\n', records) + 1 - records);
  std::vector<MiniFile> changed = files;
  changed[1].mtime += 1;
  struct Case {
    std::string what;
    std::string list_bytes;
    std::vector<MiniFile> inputs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"finished folder, last 7 bytes of the list lost", whole.substr(0, whole.size() - 7), files,
       "meta.json lists total_tokens=117, but the completion list records 105"},
      {"torn list and a changed input", whole.substr(0, whole.size() - 7), changed,
       "input changed since it was tokenized"},
      {"only the signature, without its line feed", header, files,
       "meta.json lists total_tokens=117, but the completion list records 0"},
      {"an input listed twice, then a torn line", whole + first_record + "\"in/fi", files,
       "completion list names one input on two lines: in/file_0.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(list, c.list_bytes);
    write_file(list + ".1.0.tmp", "a killed writer's temporary\n");
    const auto before = snapshot(out);
    EXPECT_FALSE(prepare(c.inputs, true, opt.signature));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(snapshot(out), before);
  }
}

}  // namespace
