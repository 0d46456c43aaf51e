// Whoever can write into a chunk folder must not be able to make the next
// training run write anywhere else: a symbolic link in place of a name the
// run keeps there (the manifest, a chunk, a temporary, the download cache)
// stops the run with a message naming it, and the link's target stays as
// it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "input/input_entry.h"
#include "input/remote_cache.h"
#include "support/loopback_server.h"
#include "support/train_run.h"
#include "train/chunk_counting.h"
#include "train/chunk_file.h"
#include "train/chunk_folder.h"
#include "train/chunk_merge.h"
#include "train/chunk_names.h"
#include "train/train_caps.h"
#include "train/train_inputs.h"
#include "train/word_counting.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::last_line;
using vornix_test::read_file;
using vornix_test::run_train_captured;
using vornix_test::snapshot;
using vornix_test::TrainFolder;
using vornix_test::write_file;

// A file's bytes, or "(absent)".
std::string bytes_or_absent(const std::string& path) {
  return fs::exists(path) ? read_file(path) : "(absent)";
}

constexpr const char* kVictimBytes = "{\"text\": \"the victim's own bytes\"}\n";

struct Placement {
  std::string what;
  bool after_a_run;  // the link goes into the folder of a finished run
  bool resume;
  bool web_input;    // the run downloads an input into the cache folder
  std::string name;  // inside chunk_dir
  bool folder;       // the link names a folder
  std::string message;
};

TEST(ChunkFolderLinks, EveryLinkedNameStopsTheRunAndNothingIsWrittenThrough) {
  vornix_test::HttpServer http;
  http.server.Get("/web.jsonl", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"text\": \"from the web\"}\n", "application/octet-stream");
  });
  http.start();
  const std::string web_url = http.url("http", "/web.jsonl");
  const std::string cache_name = remote_cache_file_name(normalize_input_id(web_url), ".jsonl");

  const std::string file_link = "symbolic link in place of a job file, not followed: ";
  const std::string folder_link = "symbolic link in place of a job folder, not followed: ";
  const std::vector<Placement> placements = {
      {"manifest, new folder", false, true, false, "chunks.manifest", false, file_link},
      {"manifest, fresh run", true, false, false, "chunks.manifest", false, file_link},
      {"manifest, resumed run", true, true, false, "chunks.manifest", false, file_link},
      {"damaged chunk on resume", true, true, false, "chunk_00000000.cbk", false, file_link},
      {"chunk, fresh run", true, false, false, "chunk_00000001.cbk", false, file_link},
      {"chunk not yet written", false, true, false, "chunk_00000000.cbk", false, file_link},
      {"temporary of the manifest", false, true, false, "chunks.manifest.1.0.tmp", false, file_link},
      {"temporary of a chunk", true, true, false, "chunk_00000000.cbk.2.3.tmp", false, file_link},
      {"download cache, web input", false, true, true, "remote_inputs", true,
       "remote cache dir is a symbolic link: "},
      {"download cache, no web input", false, true, false, "remote_inputs", true, folder_link},
      {"cached download", true, true, true, "remote_inputs/" + cache_name, false,
       "remote cache file is a symbolic link, not followed: "},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.what);
    TrainFolder run;
    run.config.records_per_chunk = 1;
    run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there"})};
    if (p.web_input) run.config.input_entries.push_back(web_url);
    if (p.after_a_run) {
      const auto first = run_train_captured(run.config);
      ASSERT_EQ(first.rc, 0) << first.err;
    }
    fs::create_directories(run.config.chunk_dir);
    const std::string victim = run.dir.file("victim.jsonl");
    const std::string victim_dir = run.dir.file("victim_dir");
    write_file(victim, kVictimBytes);
    write_file(victim_dir + "/kept.txt", kVictimBytes);
    const std::string link = run.config.chunk_dir + "/" + p.name;
    std::error_code ec;
    fs::remove_all(link, ec);
    if (p.folder) {
      fs::create_directory_symlink(victim_dir, link);
    } else {
      fs::create_symlink(victim, link);
    }
    const std::string output_before = bytes_or_absent(run.config.output_json);

    run.config.resume = p.resume;
    const auto result = run_train_captured(run.config);
    EXPECT_EQ(result.rc, 1) << result.err;
    EXPECT_EQ(last_line(result.err), p.message + link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(victim), kVictimBytes);
    EXPECT_EQ(snapshot(victim_dir), (std::map<std::string, std::string>{{"kept.txt", kVictimBytes}}));
    EXPECT_EQ(bytes_or_absent(run.config.output_json), output_before);
  }
}

// The job's steps up to the count over the made `run.config.chunk_dir`,
// with `swap` called between the folder's check and its preparation.
struct CountedRun {
  std::vector<InputSource> sources;
  HeldFolder held;
  ChunkBuildStats stats;
};

void count_after_swap(TrainFolder& run, const std::function<void()>& swap, CountedRun& out) {
  settle_counting_settings(run.config);
  std::string err;
  ASSERT_TRUE(resolve_train_inputs(run.config, out.sources, err)) << err;
  const std::string& dir = run.config.chunk_dir;
  ASSERT_TRUE(hold_user_folder(dir, out.held, err)) << err;
  ASSERT_TRUE(check_chunk_folder_entries(dir, err)) << err;
  const ChunkFolderRecord found = inspect_chunk_folder(dir);
  swap();
  ASSERT_TRUE(prepare_chunk_folder(run.config, found,
                                   make_chunk_manifest(run.config, out.sources, 0), out.held, err))
      << err;
  testing::internal::CaptureStderr();
  const bool counted = build_count_chunks(run.config, out.sources, 0,
                                          build_process_text_callback(run.config), out.stats, err,
                                          &out.held);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counted) << err;
}

// The run holds its chunk folder open from the check on: a folder moved
// away and replaced by a link to another one before the run changes
// anything sees every removal, manifest and chunk of the run land in the
// folder it checked, and the other folder's own chunks stay as they were.
TEST(ChunkFolderLinks, AFolderSwappedAfterItsCheckIsNotWrittenThrough) {
  TrainFolder run;
  run.config.records_per_chunk = 1;
  run.config.resume = false;
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there", "so long"})};
  const std::string dir = run.config.chunk_dir;
  fs::create_directories(dir);
  ASSERT_TRUE(write_chunk_file(chunk_path_for_id(run.config, 5), {{"earlier", 1}}, 1));
  const std::string elsewhere = run.dir.file("elsewhere");
  write_file(elsewhere + "/chunk_00000000.cbk", kVictimBytes);
  write_file(elsewhere + "/chunk_00000005.cbk", kVictimBytes);
  write_file(elsewhere + "/chunks.manifest", kVictimBytes);
  const auto outside = snapshot(elsewhere);

  CountedRun counted;
  count_after_swap(run, [&] {
    fs::rename(dir, dir + ".moved");
    fs::create_directory_symlink(elsewhere, dir);
  }, counted);
  if (HasFatalFailure()) return;

  EXPECT_EQ(snapshot(elsewhere), outside);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir + ".moved")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chunk_00000000.cbk", "chunk_00000001.cbk",
                                             "chunk_00000002.cbk", "chunks.manifest"}))
      << "the earlier chunk goes, the run's own come";
}

// A resumed run whose folder is swapped, after its check, for another run's
// chunk folder (chunks counting the same number of documents each) neither
// takes those chunks over nor merges them: it reads what it wrote, and finds
// that its folder no longer stands at its name.
TEST(ChunkFolderLinks, AnotherRunsFolderSwappedInIsNeitherResumedNorMerged) {
  TrainFolder other;
  other.config.records_per_chunk = 1;
  other.config.input_entries = {other.input("b.jsonl", {"other words", "other ones", "others"})};
  const auto first = run_train_captured(other.config);
  ASSERT_EQ(first.rc, 0) << first.err;

  TrainFolder run;
  run.config.records_per_chunk = 1;
  run.config.resume = true;
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there", "so long"})};
  const std::string dir = run.config.chunk_dir;
  fs::create_directories(dir);
  CountedRun counted;
  count_after_swap(run, [&] {
    fs::rename(dir, dir + ".moved");
    fs::rename(other.config.chunk_dir, dir);
  }, counted);
  if (HasFatalFailure()) return;
  WordCountParts parts;
  uint64_t docs = 0;
  std::string err;
  ASSERT_TRUE(merge_count_chunk_parts(run.config, counted.stats.chunk_count, 0, parts, docs, err,
                                      &counted.held))
      << err;
  EXPECT_EQ(counted.stats.reused, 0u);
  EXPECT_EQ(docs, 3u);
  WordCounts counts;
  join_word_count_parts(parts, 0, counts);
  EXPECT_EQ(counts.count("hello"), 1u);
  EXPECT_EQ(counts.count("other"), 0u);

  EXPECT_FALSE(still_at_its_path(counted.held, err));
  EXPECT_EQ(err, "job folder was moved or replaced during the run: " + dir);
}

}  // namespace
