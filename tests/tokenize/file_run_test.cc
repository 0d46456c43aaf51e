#include "tokenize/file_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "tokenize/shard_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using vornix_test::shard_stream;
using vornix_test::TempDir;

bool record_ok(std::string&) { return true; }

class FileRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(shard_dir);
    std::lock_guard<std::mutex> lock(writer.mutex);
    ASSERT_TRUE(writer.initialize_locked(false, 0, err)) << err;
  }

  TempDir tmp;
  fs::path shard_dir = tmp.path() / "shards";
  std::string spill_dir = tmp.path().string();
  ShardWriter writer{shard_dir, 2, 5};
  std::string err;
};

// A budget of a few bytes spills almost every append; the commit puts the
// spilled part and the part still in memory together, in order, and the
// run serves the next file afterwards.
TEST_F(FileRunTest, SpilledAndHeldIdsCommitInOrder) {
  FileRun run(2, 6, spill_dir);
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= 40; ++i) {
    const std::vector<uint32_t> doc(i % 4, i);
    ASSERT_TRUE(run.append(doc, err)) << err;
    want.insert(want.end(), doc.begin(), doc.end());
  }
  EXPECT_GT(run.spilled_bytes(), 0u);
  EXPECT_EQ(run.tokens(), want.size());
  ASSERT_TRUE(writer.commit_run(run, record_ok, err)) << err;
  EXPECT_EQ(run.tokens(), 0u);
  EXPECT_EQ(run.spilled_bytes(), 0u);

  ASSERT_TRUE(run.append({60000, 60001}, err));
  ASSERT_TRUE(writer.commit_run(run, record_ok, err)) << err;
  want.push_back(60000);
  want.push_back(60001);
  EXPECT_EQ(shard_stream(shard_dir, 2), want);
  // The spill file has no name: nothing is left in the folder.
  for (const auto& entry : fs::directory_iterator(spill_dir)) {
    EXPECT_TRUE(entry.path().filename() == "shards") << entry.path();
  }
}

TEST_F(FileRunTest, AnOverflowingAppendKeepsNothingOfIt) {
  FileRun run(2, 1024, spill_dir);
  ASSERT_TRUE(run.append({1, 2}, err));
  EXPECT_FALSE(run.append({3, 70000}, err));
  EXPECT_EQ(err, "token id overflow for uint16 shards");
  EXPECT_EQ(run.tokens(), 2u);
}

TEST_F(FileRunTest, AFailedSpillRefusesTheRestOfTheFile) {
  const std::string missing = (tmp.path() / "no_such_folder").string();
  FileRun run(2, 2, missing);
  EXPECT_FALSE(run.append({1, 2, 3}, err));
  EXPECT_EQ(err, "failed to write spill file in: " + missing + ": No such file or directory");
  EXPECT_TRUE(run.lost());
  EXPECT_FALSE(run.append({4}, err));
  EXPECT_EQ(err, "failed to write spill file in: " + missing + ": No such file or directory");
  bool recorded = false;
  EXPECT_FALSE(writer.commit_run(run, [&](std::string&) { return recorded = true; }, err));
  EXPECT_FALSE(recorded);
  EXPECT_EQ(writer.total_tokens, 0u);
  // Emptied by the refused commit, the run takes the next file.
  EXPECT_FALSE(run.lost());
}

}  // namespace
