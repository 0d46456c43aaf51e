#include "tokenize/completion_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/cwd_guard.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix::tokenize::detail;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

const std::string kSig = "tokenizer_fingerprint=/t/tok.json|5|9;text_field=text;min_chars=1;"
                         "max_chars=20000;bos_id=-1;eos_id=0;dtype_bytes=2";
const std::string kHeader = "signature=" + kSig + "\n# path size mtime docs skipped tokens\n";

FileTask task(const std::string& id, uint64_t size, int64_t mtime) {
  FileTask t;
  t.id = id;
  t.size = size;
  t.mtime = mtime;
  return t;
}

PartResult result(uint64_t docs, uint64_t skipped, uint64_t tokens) {
  PartResult r;
  r.docs = docs;
  r.skipped = skipped;
  r.tokens = tokens;
  return r;
}

class CompletionListTest : public ::testing::Test {
 protected:
  // init_completion_records with resume and no shard ids.
  bool load(bool resume = true, uint64_t shard_ids = 0) {
    return init_completion_records(path, kSig, resume, shard_ids, map, info, err);
  }

  TempDir dir;
  std::string path = dir.file("cache/completed.list");
  CompletionMap map;
  CompletionListInfo info;
  std::mutex list_mutex;
  std::string err;
};

TEST_F(CompletionListTest, AbsentListIsStartedWithItsHeader) {
  ASSERT_TRUE(load()) << err;
  EXPECT_FALSE(info.kept);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(read_file(path), kHeader);
  // Loaded again: continued, with no records, and not rewritten.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto written = fs::last_write_time(path);
  ASSERT_TRUE(load()) << err;
  EXPECT_TRUE(info.kept);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST_F(CompletionListTest, IdsWithQuotesBackslashesAndBlanksReadBackByteForByte) {
  ASSERT_TRUE(load()) << err;
  const std::vector<std::string> ids = {"plain.jsonl", "with \"quotes\".jsonl",
                                        "back\\slash\\", "tab\there and space",
                                        "\xc3\xa9t\xc3\xa9.json", "\"", "\\\""};
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(append_completion_record(path, task(ids[i], 10 + i, -3), result(1, 2, 3 + i),
                                         list_mutex, err))
        << err;
  }
  EXPECT_NE(read_file(path).find("\"with \\\"quotes\\\".jsonl\"\t11\t-3\t1\t2\t4\n"),
            std::string::npos);
  EXPECT_NE(read_file(path).find("\"back\\\\slash\\\\\"\t12\t-3\t1\t2\t5\n"), std::string::npos);

  ASSERT_TRUE(load()) << err;
  EXPECT_TRUE(info.kept);
  EXPECT_EQ(info.record_lines, ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    PartResult r;
    ASSERT_TRUE(completion_is_reusable(task(ids[i], 10 + i, -3), map, r)) << ids[i];
    EXPECT_TRUE(r.reused);
    EXPECT_EQ(r.tokens, 3 + i);
    EXPECT_FALSE(completion_is_reusable(task(ids[i], 10 + i, -2), map, r)) << ids[i];
  }
}

TEST_F(CompletionListTest, MalformedLinesAreSkippedAndTheLaterRecordWins) {
  write_file(path, kHeader +
                       "\"a\"\t1\t2\t3\t4\t5\n"
                       "# a comment in the middle\n"
                       "\n"
                       "unquoted/b.jsonl\t7\t-8\t1\t0\t10\n"
                       "\"five\"\t1\t2\t3\t4\n"
                       "\"word\"\t1\tx\t3\t4\t5\n"
                       "\"huge\"\t1\t2\t3\t4\t18446744073709551616\n"
                       "\"negative size\"\t-1\t2\t3\t4\t5\n"
                       "\"open quote\t1\t2\t3\t4\t5\n"
                       "\"suffix\"\t1\t2\t3\t4\t12x and more\n"
                       "\"crlf\"\t1\t2\t3\t4\t6\r\n"
                       "\"a\"\t100\t200\t1\t1\t7\n");
  ASSERT_TRUE(load()) << err;
  EXPECT_EQ(info.record_lines, 5u);
  EXPECT_EQ(info.unreadable_lines, 5u);
  EXPECT_EQ(info.recorded_tokens, 5u + 10 + 12 + 6 + 7);  // every record line, "a" twice
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("a").size, 100u);
  EXPECT_EQ(map.at("a").tokens, 7u);
  EXPECT_EQ(map.at("unquoted/b.jsonl").mtime, -8);
  EXPECT_EQ(map.at("suffix").tokens, 12u);
  EXPECT_EQ(map.at("crlf").tokens, 6u);
  EXPECT_TRUE(map.at("crlf").valid);
}

TEST_F(CompletionListTest, ACrLfListKeepsItsRecords) {
  write_file(path, "signature=" + kSig + "\r\n# path size mtime docs skipped tokens\r\n" +
                       "\"a\"\t1\t2\t3\t4\t5\r\n");
  ASSERT_TRUE(load()) << err;
  EXPECT_TRUE(info.kept);
  EXPECT_EQ(map.at("a").tokens, 5u);
}

TEST_F(CompletionListTest, ATornLastLineIsCutAndTheNextAppendIsWhole) {
  const std::string whole = kHeader + "\"a\"\t1\t2\t3\t4\t5\n";
  write_file(path, whole + "\"b\"\t1\t2\t3\t4\t5");  // a crash before the line feed
  ASSERT_TRUE(load()) << err;
  EXPECT_TRUE(info.torn_line_cut);
  EXPECT_EQ(info.record_lines, 1u);
  EXPECT_EQ(map.count("b"), 0u);
  EXPECT_EQ(read_file(path), whole);
  ASSERT_TRUE(append_completion_record(path, task("c", 1, 2), result(0, 0, 9), list_mutex, err));
  ASSERT_TRUE(load()) << err;
  EXPECT_FALSE(info.torn_line_cut);
  EXPECT_EQ(info.recorded_tokens, 14u);
}

TEST_F(CompletionListTest, ASignatureLineWithoutLineFeedIsRewrittenWhole) {
  write_file(path, "signature=" + kSig);
  ASSERT_TRUE(load()) << err;
  EXPECT_TRUE(info.kept);
  EXPECT_EQ(read_file(path), kHeader);
}

TEST_F(CompletionListTest, WithoutResumeTheListStartsAfresh) {
  write_file(path, kHeader + "\"a\"\t1\t2\t3\t4\t5\n");
  ASSERT_TRUE(load(false, 5)) << err;
  EXPECT_FALSE(info.kept);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(read_file(path), kHeader);
}

TEST_F(CompletionListTest, OtherSettingsWithRecordsStopAndChangeNothing) {
  const std::string other =
      "signature=tokenizer_fingerprint=/t/tok.json|5|8;text_field=text;min_chars=1;"
      "max_chars=20000;bos_id=-1;eos_id=0;dtype_bytes=2\n# path size mtime docs skipped tokens\n"
      "\"a\"\t1\t2\t3\t4\t5\n";
  write_file(path, other);
  EXPECT_FALSE(load());
  EXPECT_EQ(err,
            "completion list was written with other settings: tokenizer_fingerprint (was "
            "\"/t/tok.json|5|8\", now \"/t/tok.json|5|9\"); a run without resume starts afresh "
            "and removes the old shards: " + path);
  EXPECT_EQ(read_file(path), other);
}

TEST_F(CompletionListTest, OtherSettingsWithoutRecordsRestart) {
  for (const std::string& text :
       {std::string("signature=x\n# path size mtime docs skipped tokens\n# note\n"),
        std::string("")}) {
    write_file(path, text);
    ASSERT_TRUE(load()) << err;
    EXPECT_FALSE(info.kept);
    EXPECT_EQ(read_file(path), kHeader);
  }
}

TEST_F(CompletionListTest, ShardsWithoutAListStopTheResume) {
  EXPECT_FALSE(load(true, 12));
  EXPECT_EQ(err,
            "the shards hold 12 ids but the completion list is missing or empty; a run without "
            "resume starts afresh and removes them: " + path);
  EXPECT_FALSE(fs::exists(path));
  write_file(path, "");
  EXPECT_FALSE(load(true, 12));
  ASSERT_TRUE(load(false, 12)) << err;
}

TEST_F(CompletionListTest, AppendNeedsTheList) {
  EXPECT_FALSE(append_completion_record(path, task("a", 1, 2), result(1, 1, 1), list_mutex, err));
  EXPECT_EQ(err, "failed to append completion list: " + path + ": No such file or directory");
  EXPECT_FALSE(fs::exists(path));
}

// On a full disk no part of a record line stays behind to join the next one.
TEST_F(CompletionListTest, AFailedAppendLeavesTheListAsItWas) {
  ASSERT_TRUE(load()) << err;
  ASSERT_TRUE(append_completion_record(path, task("a", 1, 2), result(1, 0, 3), list_mutex, err));
  const std::string before = read_file(path);
  {
    vornix_test::FileSizeLimit full(before.size() + 5);
    EXPECT_FALSE(append_completion_record(path, task("a long name.jsonl", 1, 2), result(1, 0, 3),
                                          list_mutex, err));
  }
  EXPECT_EQ(err, "failed to flush completion list: " + path + ": File too large");
  EXPECT_EQ(read_file(path), before);
}

TEST_F(CompletionListTest, CredentialsAreNeitherWrittenNorNeededToMatch) {
  ASSERT_TRUE(load()) << err;
  const std::string secret = "https://alice:s3cret@example.com/data/a.jsonl.gz";
  ASSERT_TRUE(append_completion_record(path, task(secret, 10, 20), result(1, 0, 4), list_mutex, err));
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("\"https://example.com/data/a.jsonl.gz\"\t10\t20\t1\t0\t4\n"),
            std::string::npos);
  ASSERT_TRUE(load()) << err;
  PartResult r;
  EXPECT_TRUE(completion_is_reusable(task(secret, 10, 20), map, r));
  EXPECT_TRUE(completion_is_reusable(task("https://bob:other@example.com/data/a.jsonl.gz", 10, 20),
                                     map, r));
}

TEST_F(CompletionListTest, RecordedInputsMustBeUnchanged) {
  write_file(path, kHeader + "\"a.jsonl\"\t10\t20\t1\t0\t4\n");
  ASSERT_TRUE(load()) << err;
  std::vector<FileTask> tasks = {task("a.jsonl", 10, 20), task("new.jsonl", 1, 1)};
  EXPECT_TRUE(check_recorded_inputs(tasks, map, err)) << err;
  for (const FileTask& changed : {task("a.jsonl", 11, 20), task("a.jsonl", 10, 21)}) {
    tasks[0] = changed;
    EXPECT_FALSE(check_recorded_inputs(tasks, map, err));
    EXPECT_EQ(err,
              "input changed since it was tokenized (its size or last-write time differs from its "
              "completion record); a run without resume starts afresh: a.jsonl");
  }
  const std::vector<FileTask> twins = {task("https://u:p@h/x.jsonl", 1, 1),
                                       task("https://h/x.jsonl", 1, 1)};
  EXPECT_FALSE(check_recorded_inputs(twins, CompletionMap{}, err));
  EXPECT_EQ(err, "two inputs differ only in their URL credentials: https://h/x.jsonl");
}

// Records match inputs by spelling, so a recorded input that is among the
// inputs under another spelling (a list's absolute paths, then a glob's
// relative ones) still stops the resume; the message names both spellings.
TEST_F(CompletionListTest, ARecordedInputUnderAnotherSpellingIsNamed) {
  vornix_test::CwdGuard cwd(dir.path());
  write_file(dir.file("data/a.jsonl"), "{}\n");
  write_file(dir.file("data/b.jsonl"), "{}\n");
  write_file(path, kHeader + "\"" + dir.file("data/a.jsonl") + "\"\t3\t20\t1\t0\t4\n\"" +
                       dir.file("data/gone.jsonl") + "\"\t3\t20\t1\t0\t4\n");
  ASSERT_TRUE(load()) << err;
  std::vector<FileTask> tasks = {task("./data/b.jsonl", 3, 20), task("data/a.jsonl", 3, 20)};
  for (FileTask& t : tasks) t.local_path = t.id;
  EXPECT_FALSE(check_records_have_inputs(tasks, map, err));
  EXPECT_EQ(err, "input recorded in the completion list as " + dir.file("data/a.jsonl") +
                     " is among the inputs as data/a.jsonl: records match inputs by their "
                     "spelling, so name the inputs as the earlier run did (its list file or "
                     "glob pattern), or a run without resume starts afresh");
  // Only a file no input names gets the message of a missing one.
  tasks[1] = task("data/b.jsonl", 3, 20);
  tasks[1].local_path = tasks[1].id;
  EXPECT_FALSE(check_records_have_inputs(tasks, map, err));
  EXPECT_EQ(err.rfind("input recorded in the completion list is no longer among the inputs", 0),
            0u)
      << err;
}

}  // namespace
