// A resume names the tokenizer file as it likes: another relative or
// absolute spelling, or a link to it, goes on; only another file stops the
// run. A list written before fingerprints held the resolved path resumes
// too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cwd_guard.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

// Each test gets a byte-level tokenizer at a/tok.json and two JSONL inputs; folder b is kept for a
// second tokenizer and as a link target.
class TokenizerPathResumeTest : public TokenizeJobTest {
 protected:
  void SetUp() override {
    TokenizeJobTest::SetUp();
    fs::create_directories(tmp.path() / "a");
    fs::create_directories(tmp.path() / "b");
    write_byte_tokenizer(tmp.file("a/tok.json"), some_merges());
    for (int i = 0; i < 2; ++i) {
      const std::string path = tmp.file("in/part" + std::to_string(i) + ".jsonl");
      write_jsonl(path, word_texts(40 + i, 60));
      args.input_entries.push_back(path);
    }
  }

  // Copies the fixture's args and replaces only the tokenizer path, so runs in a test differ only
  // in how the tokenizer is named.
  JobRun run_with(const std::string& tokenizer_path) {
    Args a = args;
    a.tokenizer_path = tokenizer_path;
    return run_job(a);
  }

  // The completion list's path in the output folder, taken from make_output_paths.
  std::string list_path() const { return make_output_paths(out).completed_list.string(); }
};

TEST_F(TokenizerPathResumeTest, AnySpellingOfTheSameFileGoesOn) {
  // Relative spellings below resolve against tmp, and the guard restores the previous working
  // folder when the test ends.
  CwdGuard cwd(tmp.path());
  ASSERT_EQ(run_with("a/tok.json").code, 0);
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "linked");
  fs::create_symlink(tmp.path() / "a" / "tok.json", tmp.path() / "tok-link.json");
  // Relative, dotted, parent-walking, double-slash, absolute, through a linked folder and through
  // a linked file: each must reach the same tokenizer and reuse both input files.
  for (const std::string& spelling : std::vector<std::string>{
           "a/tok.json", "./a/tok.json", "a/../a/tok.json", "a//tok.json", tmp.file("a/tok.json"),
           "linked/tok.json", "tok-link.json"}) {
    const JobRun run = run_with(spelling);
    EXPECT_EQ(run.code, 0) << spelling << "\n" << run.log;
    EXPECT_NE(run.log.find("reused_files=2/2\n"), std::string::npos) << spelling << "\n"
                                                                      << run.log;
  }
}

TEST_F(TokenizerPathResumeTest, AnotherFileStopsTheRunAndChangesNothing) {
  CwdGuard cwd(tmp.path());
  ASSERT_EQ(run_with("a/tok.json").code, 0);
  write_byte_tokenizer(tmp.file("b/tok.json"));  // no merges: other ids
  // Taken before the refused run, so any change it made to the output would show.
  const auto before = snapshot(out);
  JobRun run = run_with("b/tok.json");
  EXPECT_EQ(run.code, 1);
  // rfind with start 0 tests that the log begins with this text; the stored fingerprint starts
  // with the absolute path of a/tok.json and a '|'.
  EXPECT_EQ(run.log.rfind("completion list was written with other settings: "
                          "tokenizer_fingerprint (was \"" + tmp.file("a/tok.json") + "|",
                          0),
            0u)
      << run.log;
  EXPECT_EQ(snapshot(out), before);

  // The same name, now a link to the other file.
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "current");
  // current/tok.json resolves to a/tok.json, the file the output was made with, so this run goes
  // on.
  ASSERT_EQ(run_with("current/tok.json").code, 0);
  fs::remove(tmp.path() / "current");
  fs::create_directory_symlink(tmp.path() / "b", tmp.path() / "current");
  const auto finished = snapshot(out);
  // The same spelling now resolves to b/tok.json. The fingerprint follows the file the link points
  // at, so the run stops and the output stays as it was.
  run = run_with("current/tok.json");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.log.find("tokenizer_fingerprint (was"), std::string::npos) << run.log;
  EXPECT_EQ(snapshot(out), finished);
}

// Lists written when the fingerprint held the path joined to the working
// folder as spelt ("./a/tok.json" gave "WORKING_FOLDER/./a/tok.json").
TEST_F(TokenizerPathResumeTest, AListOfTheEarlierSpellingResumes) {
  CwdGuard cwd(tmp.path());
  ASSERT_EQ(run_with("./a/tok.json").code, 0);
  const std::string list = read_file(list_path());
  // A fresh run stores the resolved absolute path even when given ./a/tok.json.
  const std::string resolved = "signature=tokenizer_fingerprint=" + tmp.file("a/tok.json") + "|";
  ASSERT_EQ(list.rfind(resolved, 0), 0u) << list;
  // Only the path part of the signature is replaced; everything after the resolved prefix is kept
  // as written.
  const std::string earlier = "signature=tokenizer_fingerprint=" +
                              (fs::current_path() / "./a/tok.json").string() + "|" +
                              list.substr(resolved.size());
  write_file(list_path(), earlier);
  // Both spellings must accept the older path form and reuse the two files.
  for (const char* spelling : {"./a/tok.json", "a/tok.json"}) {
    const JobRun run = run_with(spelling);
    EXPECT_EQ(run.code, 0) << spelling << "\n" << run.log;
    EXPECT_NE(run.log.find("reused_files=2/2\n"), std::string::npos) << spelling;
  }
  EXPECT_EQ(read_file(list_path()), earlier);  // continued, not rewritten
}

}  // namespace
