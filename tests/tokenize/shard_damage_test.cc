// Damaged shards in a half-done or a finished output folder: a resume stops
// at the first shard that disagrees with the records (and, in a finished
// folder, with "meta.json") and changes nothing. What an interrupted run can
// leave (ids beyond the records, part of an id at the very end, an empty
// shard after a full one, the remains of a fresh start) still resumes to
// exactly the ids of an uninterrupted run.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "support/tokenize_mini_job.h"
#include "tokenize/shard_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

// The ids that a shard writer resumed over `out_dir` appends after the
// recorded ones before the process dies: what a file cut short leaves.
void leave_interrupted_tail(const fs::path& shard_dir, uint32_t dtype_bytes, uint64_t limit,
                            uint64_t recorded, const std::vector<uint32_t>& tail) {
  ShardWriter writer(shard_dir, dtype_bytes, limit);
  std::string err;
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    ASSERT_TRUE(writer.initialize_locked(true, recorded, err)) << err;
  }
  ASSERT_TRUE(writer.append_tokens(tail, err)) << err;
}  // closed without a record, as a killed run leaves it

void resize_ids(const fs::path& shard, uint64_t ids) { fs::resize_file(shard, ids * 2); }

void append_bytes(const fs::path& file, const std::string& bytes) {
  write_file(file.string(), read_file(file.string()) + bytes);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct DamageCase {
  const char* name;
  std::function<void(const OutputPaths&)> damage;
  // The message of the refused resume; empty: the folder is legal and the
  // resume must end with every input's ids once.
  std::function<std::string(const OutputPaths&)> message;
  uint64_t limit = 50;  // max_tokens_per_shard of the resumed run
};

using Damage = std::function<void(const OutputPaths&)>;
using Message = std::function<std::string(const OutputPaths&)>;

std::string shard(const OutputPaths& p, const char* name) { return (p.shard_dir / name).string(); }

// Damage done to one shard, or to "meta.json".
Damage untouched() {
  return [](const OutputPaths&) {};
}
Damage removed(const char* file) {
  return [=](const OutputPaths& p) { fs::remove(shard(p, file)); };
}
Damage resized(const char* file, uint64_t ids) {
  return [=](const OutputPaths& p) { resize_ids(shard(p, file), ids); };
}
Damage appended(const char* file, std::string bytes) {
  return [=](const OutputPaths& p) { append_bytes(shard(p, file), bytes); };
}
Damage written(const char* file, std::string bytes) {
  return [=](const OutputPaths& p) { write_file(shard(p, file), bytes); };
}
Damage meta_edited(std::vector<std::pair<std::string, std::string>> edits) {
  return [=](const OutputPaths& p) {
    std::string meta = read_file(p.meta_json.string());
    for (const auto& [from, to] : edits) meta = replaced(meta, from, to);
    write_file(p.meta_json.string(), meta);
  };
}

// The messages that name the first disagreement.
Message legal() {
  return [](const OutputPaths&) { return std::string(); };
}
Message missing(const char* file, const char* next) {
  return [=](const OutputPaths& p) {
    return "shard file missing (the next one is " + std::string(next) + "): " + shard(p, file);
  };
}
Message not_full(const char* file, uint64_t ids, const char* next, uint64_t limit = 50) {
  return [=](const OutputPaths& p) {
    return "shard holds " + std::to_string(ids) + " ids, but " + next +
           " follows it and every shard before the last holds max_tokens_per_shard=" +
           std::to_string(limit) + ": " + shard(p, file);
  };
}
Message over_limit(const char* file, uint64_t ids, uint64_t limit = 50) {
  return [=](const OutputPaths& p) {
    return "shard holds " + std::to_string(ids) + " ids, more than max_tokens_per_shard=" +
           std::to_string(limit) + ": " + shard(p, file);
  };
}
Message unaligned(const char* file) {
  return [=](const OutputPaths& p) {
    return "corrupt shard file (size not aligned to dtype): " + shard(p, file);
  };
}
// The last shard holds `ids`, fewer than the list records.
Message fewer_ids(uint64_t recorded, uint64_t found, const char* file, uint64_t ids) {
  return [=](const OutputPaths& p) {
    return "resume state mismatch: completed.list tokens=" + std::to_string(recorded) +
           ", existing shards tokens=" + std::to_string(found) + "; shard file short: " +
           shard(p, file) + " (" + std::to_string(ids) +
           " ids). Please run with --no-resume or clean output dir.";
  };
}
Message meta_differs(const char* file, uint64_t bytes, uint64_t listed) {
  return [=](const OutputPaths& p) {
    return "shard holds " + std::to_string(bytes) + " bytes, but meta.json lists " +
           std::to_string(listed) + " ids of 2 bytes: " + shard(p, file);
  };
}

class ShardDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  // 30 + 0 + 75 + 12 ids recorded; the fifth file (90 ids) was cut short
  // after 60: shards of 50, 50, 50 (17 recorded) and 27 ids, no "meta.json".
  void make_half_done() {
    const std::vector<MiniFile> first(files.begin(), files.begin() + 4);
    ASSERT_TRUE(run_mini_job(out, first, opt, err)) << err;
    fs::remove(paths.meta_json);
    const std::vector<uint32_t>& ids = files[4].ids;
    leave_interrupted_tail(paths.shard_dir, 2, opt.max_tokens_per_shard, 117,
                           std::vector<uint32_t>(ids.begin(), ids.begin() + 60));
    ASSERT_EQ(shard_names(paths.shard_dir).size(), 4u);
  }

  // All five files: shards of 50, 50, 50, 50 and 7 ids, "meta.json" written.
  void make_finished() { ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err; }

  void resume_and_check(const DamageCase& c) {
    c.damage(paths);
    const auto before = snapshot(out);
    opt.max_tokens_per_shard = c.limit;
    const bool ok = run_mini_job(out, files, opt, err);
    const std::string message = c.message(paths);
    if (message.empty()) {
      ASSERT_TRUE(ok) << err;
      size_t recorded = 0;
      EXPECT_EQ(shard_stream(paths.shard_dir, 2), recorded_stream(out, files, &recorded));
      EXPECT_EQ(recorded, files.size());
      return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, message);
    EXPECT_EQ(snapshot(out), before) << "a refused resume changed the folder";
  }

  TempDir tmp;
  std::string out = (tmp.path() / "out").string();
  OutputPaths paths = make_output_paths(out);
  MiniJobOptions opt;
  std::vector<MiniFile> files = mini_files({30, 0, 75, 12, 90});
  std::string err;
};

class HalfDoneFolder : public ShardDamageTest {};
class FinishedFolder : public ShardDamageTest {};

TEST_P(HalfDoneFolder, ResumesOnlyWhatTheRecordsExplain) {
  make_half_done();
  resume_and_check(GetParam());
}

TEST_P(FinishedFolder, ResumesOnlyWhatTheRecordsAndMetaJsonExplain) {
  make_finished();
  resume_and_check(GetParam());
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; }

const char* const k0 = "train_000000.bin";
const char* const k1 = "train_000001.bin";
const char* const k2 = "train_000002.bin";
const char* const k3 = "train_000003.bin";
const char* const k4 = "train_000004.bin";

INSTANTIATE_TEST_SUITE_P(
    Shards, HalfDoneFolder,
    ::testing::Values(
        // Legal: what an interrupted file leaves behind.
        DamageCase{"as_left", untouched(), legal()},
        DamageCase{"part_of_an_id_at_the_end", appended(k3, "x"), legal()},
        DamageCase{"empty_shard_after_a_full_one", resized(k3, 0), legal()},
        DamageCase{"no_tail",
                   [](const OutputPaths& p) {
                     removed(k3)(p);
                     resized(k2, 17)(p);
                   },
                   legal()},
        // Damage.
        DamageCase{"missing_first_shard", removed(k0), missing(k0, k1)},
        DamageCase{"gap_in_the_indices", removed(k1), missing(k1, k2)},
        DamageCase{"short_shard_before_the_last", resized(k1, 49), not_full(k1, 49, k2)},
        DamageCase{"long_shard_before_the_last", appended(k0, "ab"), over_limit(k0, 51)},
        DamageCase{"fewer_ids_than_recorded",
                   [](const OutputPaths& p) {
                     removed(k3)(p);
                     resized(k2, 10)(p);
                   },
                   fewer_ids(117, 110, k2, 10)},
        DamageCase{"part_of_an_id_before_the_last", appended(k1, "x"), unaligned(k1)},
        DamageCase{"stray_shard_after_a_partial_one", written(k4, "abcd"),
                   not_full(k3, 27, k4)},
        DamageCase{"stray_shard_beyond_a_gap", written("train_000009.bin", "abcd"),
                   missing(k4, "train_000009.bin")},
        DamageCase{"overfull_last_shard", appended(k3, std::string(60, '\1')), over_limit(k3, 57)},
        // Not damage, but the shards were not cut at this limit.
        DamageCase{"another_limit", untouched(), not_full(k0, 50, k1, 60), 60}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Shards, FinishedFolder,
    ::testing::Values(
        DamageCase{"as_finished", untouched(), legal()},
        // The same damage gives the same messages as in a half-done folder.
        DamageCase{"missing_first_shard", removed(k0), missing(k0, k1)},
        DamageCase{"gap_in_the_indices", removed(k2), missing(k2, k3)},
        DamageCase{"short_shard_before_the_last", resized(k1, 49), not_full(k1, 49, k2)},
        DamageCase{"long_shard_before_the_last", appended(k0, "ab"), over_limit(k0, 51)},
        DamageCase{"last_shard_truncated", resized(k4, 3), fewer_ids(207, 203, k4, 3)},
        DamageCase{"stray_shard_after_the_last", written("train_000005.bin", "abcd"),
                   not_full(k4, 7, "train_000005.bin")},
        // What would pass for the tail of an interrupted file: a finished run
        // has none.
        DamageCase{"part_of_an_id_at_the_end", appended(k4, "x"), meta_differs(k4, 15, 7)},
        DamageCase{"ids_beyond_the_records", appended(k4, "abcdef"), meta_differs(k4, 20, 7)},
        // "meta.json" that disagrees with shards and records that agree.
        DamageCase{"meta_json_lists_other_counts",
                   meta_edited({{"\"num_tokens\": 7}", "\"num_tokens\": 6}"},
                                {"\"total_tokens\": 207,", "\"total_tokens\": 206,"}}),
                   meta_differs(k4, 14, 6)},
        DamageCase{"meta_json_leaves_a_shard_out",
                   meta_edited({{",\n    {\"file\": \"train_000004.bin\", \"num_tokens\": 7}", ""}}),
                   [](const OutputPaths& p) {
                     return "shard not listed in meta.json: " + shard(p, k4);
                   }},
        DamageCase{"meta_json_total_differs",
                   meta_edited({{"\"total_tokens\": 207,", "\"total_tokens\": 208,"}}),
                   [](const OutputPaths& p) {
                     return "meta.json lists total_tokens=208, but the completion list records "
                            "207: " + p.meta_json.string();
                   }},
        DamageCase{"meta_json_unreadable",
                   [](const OutputPaths& p) { write_file(p.meta_json.string(), "{\n  \"sh"); },
                   [](const OutputPaths& p) {
                     return "meta.json cannot be read as a description of the shards: " +
                            p.meta_json.string();
                   }},
        DamageCase{"another_limit", untouched(), over_limit(k0, 50, 40), 40}),
    case_name);

// A fresh start cut short: the list was restarted (it records nothing) and
// only some of the old shards were removed. Nothing of them is recorded, so
// they all go and the run starts again at shard 0.
TEST_F(ShardDamageTest, TheRemainsOfAFreshStartAreAllRemoved) {
  make_finished();
  write_file(paths.completed_list.string(),
             "signature=" + opt.signature + "\n# path size mtime docs skipped tokens\n");
  fs::remove(paths.meta_json);
  fs::remove(shard(paths, "train_000000.bin"));
  fs::remove(shard(paths, "train_000002.bin"));
  append_bytes(shard(paths, "train_000004.bin"), "x");
  ASSERT_TRUE(run_mini_job(out, files, opt, err)) << err;
  EXPECT_EQ(shard_stream(paths.shard_dir, 2), recorded_stream(out, files));
  EXPECT_EQ(shard_names(paths.shard_dir).front(), "train_000000.bin");
  std::vector<ShardFile> listed;
  ASSERT_TRUE(list_shard_files(paths.shard_dir, listed, err)) << err;
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].index, i);
}

// The real job over a half-done folder: two inputs recorded, a third cut
// short after more ids than a shard holds. A missing first shard or a cut
// recorded shard stops it untouched; the folder as left resumes exactly.
class DamagedJobFolderTest : public TokenizeJobTest {
 protected:
  void SetUp() override {
    TokenizeJobTest::SetUp();
    args.max_tokens_per_shard = 1000;
    for (int i = 0; i < 3; ++i) {
      const std::string path = tmp.file("in/part" + std::to_string(i) + ".jsonl");
      texts.push_back(word_texts(20 + i, 150));
      write_jsonl(path, texts.back());
      args.input_entries.push_back(path);
    }
  }

  // The first two inputs finished, then 1500 ids of the third.
  void make_half_done(const std::string& folder) {
    Args first = args;
    first.out_dir = folder;
    first.input_entries.pop_back();
    ASSERT_EQ(run_job(first).code, 0);
    const OutputPaths p = make_output_paths(folder);
    fs::remove(p.meta_json);
    const std::vector<uint32_t> recorded = shard_stream(p.shard_dir, 2);
    ASSERT_GT(recorded.size(), 2000u);
    const std::vector<uint32_t> third = expected_file_ids(encoder, texts[2], -1, kEosId);
    ASSERT_GT(third.size(), 1500u);
    leave_interrupted_tail(p.shard_dir, 2, 1000, recorded.size(),
                           std::vector<uint32_t>(third.begin(), third.begin() + 1500));
  }

  JobRun resume(const std::string& folder) {
    Args again = args;
    again.out_dir = folder;
    return run_job(again);
  }

  std::vector<std::vector<std::string>> texts;
};

TEST_F(DamagedJobFolderTest, DamagedShardsStopTheJobAndTheRestResumesExactly) {
  const std::string missing = tmp.file("missing_first");
  make_half_done(missing);
  const fs::path first_shard = make_output_paths(missing).shard_dir / "train_000000.bin";
  fs::remove(first_shard);
  auto before = snapshot(missing);
  JobRun run = resume(missing);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log,
            "shard file missing (the next one is train_000001.bin): " + first_shard.string() + "\n");
  EXPECT_EQ(snapshot(missing), before);

  const std::string cut = tmp.file("cut_recorded");
  make_half_done(cut);
  const fs::path second_shard = make_output_paths(cut).shard_dir / "train_000001.bin";
  resize_ids(second_shard, 700);
  before = snapshot(cut);
  run = resume(cut);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "shard holds 700 ids, but train_000002.bin follows it and every shard "
                     "before the last holds max_tokens_per_shard=1000: " +
                         second_shard.string() + "\n");
  EXPECT_EQ(snapshot(cut), before);

  const std::string intact = tmp.file("intact");
  make_half_done(intact);
  run = resume(intact);
  ASSERT_EQ(run.code, 0) << run.log;
  const auto per_input = ids_per_input(intact, 2);
  ASSERT_EQ(per_input.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(per_input.at(args.input_entries[i]), expected_file_ids(encoder, texts[i], -1, kEosId));
  }
}

}  // namespace
