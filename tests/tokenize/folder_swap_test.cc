// A tokenization run holds its "shards" and "cache" folders open from the
// moment it has checked them: when one is moved away and a link to another
// folder put at its name while the run goes on, the run keeps writing into
// the folder it checked (now under its new name), never through the link,
// and the job's last check sees that the folder no longer stands at its
// name, so the run cannot end as a success with its output elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_mini_job.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

struct Swap {
  std::string what;
  std::vector<std::string> folders;  // names in out_dir swapped for links
};

TEST(FolderSwap, ASwappedFolderIsNotWrittenThroughAndTheRunSeesIt) {
  const std::vector<Swap> swaps = {
      {"shard folder", {kShardFolder}},
      {"cache folder", {kCacheFolder}},
      {"both", {kShardFolder, kCacheFolder}},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    TempDir tmp;
    const fs::path out = tmp.path() / "out";
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const OutputPaths paths = make_output_paths(out.string());
    fs::create_directories(paths.shard_dir);
    fs::create_directories(paths.cache_dir);

    const std::vector<MiniFile> files = mini_files({6, 10, 10});
    const std::vector<FileTask> tasks = mini_tasks(files);
    ShardWriter writer(paths.shard_dir, 2, 4);
    ResumeState state;
    std::string err;
    ASSERT_TRUE(prepare_run_output(paths, MiniJobOptions{}.signature, false, tasks, writer, state,
                                   err))
        << err;
    std::mutex list_mutex;
    FileRun run(2, 4, state.cache);  // spills past two ids
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == 1) {  // train_000001.bin exists: the folders go, links come
        ASSERT_TRUE(fs::exists(paths.shard_dir / "train_000001.bin"));
        for (const std::string& name : swap.folders) {
          fs::rename(out / name, out / (name + ".moved"));
          fs::create_directory_symlink(elsewhere, out / name);
        }
      }
      ASSERT_TRUE(run.append(files[i].ids, err)) << err;
      PartResult result;
      result.docs = 1;
      result.tokens = files[i].ids.size();
      ASSERT_TRUE(writer.commit_run(run, [&](std::string& record_err) {
        return detail::append_completion_record(state.cache, paths.completed_list.string(),
                                                tasks[i], result, list_mutex, record_err);
      }, err)) << err;
    }
    std::vector<ShardInfo> shards;
    uint64_t total = 0;
    ASSERT_TRUE(writer.finalize(shards, total, err)) << err;
    EXPECT_EQ(total, 26u);

    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Everything is in the held folders, wherever they stand now.
    const fs::path moved_out = tmp.path() / "moved";
    fs::create_directories(moved_out);
    for (const std::string& name : {std::string(kShardFolder), std::string(kCacheFolder)}) {
      const bool was_swapped =
          std::find(swap.folders.begin(), swap.folders.end(), name) != swap.folders.end();
      fs::rename(out / (was_swapped ? name + ".moved" : name), moved_out / name);
    }
    EXPECT_EQ(shard_stream(moved_out / kShardFolder, 2), recorded_stream(moved_out.string(), files));
    EXPECT_EQ(shard_names(moved_out / kShardFolder).size(), 7u);
  }
}

TEST(FolderSwap, AFolderNoLongerAtItsNameIsFound) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out / "shards");
  fs::create_directories(tmp.path() / "elsewhere");
  HeldFolder top;
  HeldFolder shards;
  std::string err;
  ASSERT_TRUE(hold_user_folder(out.string(), top, err)) << err;
  ASSERT_TRUE(hold_job_folder_in(top, "shards", false, shards, err)) << err;
  EXPECT_TRUE(still_at_its_name(top, "shards", shards, err)) << err;

  fs::rename(out / "shards", out / "x");
  fs::create_directory_symlink(tmp.path() / "elsewhere", out / "shards");
  EXPECT_FALSE(still_at_its_name(top, "shards", shards, err));
  EXPECT_EQ(err, "job folder was moved or replaced during the run: " + (out / "shards").string());
  // Held afresh, the link is refused as at the start of a run.
  HeldFolder again;
  EXPECT_FALSE(hold_job_folder_in(top, "shards", false, again, err));
  EXPECT_EQ(err, "symbolic link in place of a job folder, not followed: " +
                     (out / "shards").string());
}

}  // namespace
