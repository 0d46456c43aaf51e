/*
 * Drives ShardWriter end to end against a real shard folder: initialize under the writer's mutex
 * (fresh, or resumed against a recorded token count), append or commit ids, then finalize to get
 * the shard list and total. Ids fill each shard up to the per-shard limit, and a new shard is
 * opened only when the next id arrives. shard_stream reads all shards back in index order as one
 * id sequence, which is how most tests check content. Resume tests build shard files by hand with
 * u16_bytes and check what is kept, cut or refused. The later tests cover FileRun commits:
 * buffered runs, direct runs writing straight into the shards, the record callback, and concurrent
 * committers.
 */
#include "tokenize/shard_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "tokenize/file_run.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using vornix_test::read_file;
using vornix_test::shard_names;
using vornix_test::shard_stream;
using vornix_test::TempDir;
using vornix_test::write_file;

// Both ends are included, so range(1, 7) is seven ids.
std::vector<uint32_t> range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> ids;
  for (uint32_t i = from; i <= to; ++i) ids.push_back(i);
  return ids;
}

// 2-byte elements of `ids`, as a shard file holds them.
std::string u16_bytes(const std::vector<uint32_t>& ids) {
  std::string out;
  for (const uint32_t id : ids) {
    // Low byte first, then the high byte, matching the little-endian layout of 2-byte shards.
    out += static_cast<char>(id & 0xff);
    out += static_cast<char>(id >> 8);
  }
  return out;
}

// initialize_locked expects its caller to hold w.mutex, so the helper takes the lock for the call;
// tests that set fields directly take the same lock.
bool init(ShardWriter& w, bool resume, uint64_t recorded, std::string& err) {
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.initialize_locked(resume, recorded, err);
}

struct Finalized {
  std::vector<ShardInfo> shards;
  uint64_t total = 0;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; on failure the test goes on with whatever finalize left in the result.
Finalized finalize(ShardWriter& w) {
  Finalized f;
  std::string err;
  EXPECT_TRUE(w.finalize(f.shards, f.total, err)) << err;
  return f;
}

class ShardWriterTest : public ::testing::Test {
 protected:
  // Each test writes into tmp/shards, and the folder must exist before a writer or a hand-written
  // shard file uses it.
  void SetUp() override { fs::create_directories(shard_dir); }
  std::string shard(const char* name) const { return (shard_dir / name).string(); }

  TempDir tmp;
  // Declared after tmp, so tmp is constructed first and its path is ready when this initializer
  // runs.
  fs::path shard_dir = tmp.path() / "shards";
  std::string err;
};

// Limit 3 with ids 1..7 gives shards of 3, 3 and 1; the last holds only id 7, stored as bytes 07
// 00. A second finalize returns the same three shards and total.
TEST_F(ShardWriterTest, RotatesAtTheLimit) {
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  ASSERT_TRUE(w.append_tokens(range(1, 7), err)) << err;
  const Finalized f = finalize(w);
  ASSERT_EQ(f.shards.size(), 3u);
  EXPECT_EQ(f.shards[0].file, "train_000000.bin");
  EXPECT_EQ(f.shards[0].num_tokens, 3u);
  EXPECT_EQ(f.shards[1].num_tokens, 3u);
  EXPECT_EQ(f.shards[2].file, "train_000002.bin");
  EXPECT_EQ(f.shards[2].num_tokens, 1u);
  EXPECT_EQ(f.total, 7u);
  EXPECT_EQ(read_file(shard("train_000002.bin")), std::string("\x07\x00", 2));
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 7));

  // finalize again: the same list.
  const Finalized again = finalize(w);
  EXPECT_EQ(again.shards.size(), 3u);
  EXPECT_EQ(again.total, 7u);
}

// After ids 1..3 shard 0 is full but still open, and no shard 1 exists yet; only id 4 makes the
// writer open it, so a run ending exactly at the limit leaves no empty trailing shard.
TEST_F(ShardWriterTest, AFullShardIsClosedOnlyByTheNextId) {
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  ASSERT_TRUE(w.append_tokens(range(1, 3), err));
  EXPECT_EQ(shard_names(shard_dir), std::vector<std::string>{"train_000000.bin"});
  ASSERT_TRUE(w.append_tokens({4}, err));
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_000001.bin"}));
}

// Initialization already creates shard 0, so a run with no ids finalizes to one shard of 0 ids and
// a zero-byte file.
TEST_F(ShardWriterTest, ARunWithoutIdsLeavesOneEmptyShard) {
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  ASSERT_TRUE(w.append_tokens({}, err));
  const Finalized f = finalize(w);
  ASSERT_EQ(f.shards.size(), 1u);
  EXPECT_EQ(f.shards[0].num_tokens, 0u);
  EXPECT_EQ(f.total, 0u);
  EXPECT_EQ(fs::file_size(shard("train_000000.bin")), 0u);
}

// No initialization here: an empty append returns true without needing an open shard, and no file
// appears.
TEST_F(ShardWriterTest, EmptyIdsTouchNothingEvenWithoutAShard) {
  ShardWriter w(shard_dir, 2, 3);
  EXPECT_TRUE(w.append_tokens({}, err));
  EXPECT_TRUE(shard_names(shard_dir).empty());
}

// With 2-byte shards 65535 is the largest id taken. The batch {1, 65536} fails as a whole, so id 1
// is not written either and the file holds only ff ff. The 4-byte writer stores 65536 as 00 00 01
// 00.
TEST_F(ShardWriterTest, SixteenBitLimitsAndThirtyTwoBitIds) {
  ShardWriter narrow(shard_dir, 2, 100);
  ASSERT_TRUE(init(narrow, false, 0, err));
  ASSERT_TRUE(narrow.append_tokens({65535}, err));
  EXPECT_FALSE(narrow.append_tokens({1, 65536}, err));
  EXPECT_EQ(err, "token id overflow for uint16 shards");
  finalize(narrow);
  EXPECT_EQ(read_file(shard("train_000000.bin")), "\xff\xff");

  TempDir other;
  ShardWriter wide(other.path(), 4, 100);
  ASSERT_TRUE(init(wide, false, 0, err));
  ASSERT_TRUE(wide.append_tokens({65536}, err));
  finalize(wide);
  EXPECT_EQ(read_file(other.file("train_000000.bin")), std::string("\x00\x00\x01\x00", 4));
}

// Both settings are refused before any file is made: neither a zero limit nor a 3-byte width
// leaves a shard in the folder.
TEST_F(ShardWriterTest, RefusesALimitOfZeroAndOtherWidths) {
  ShardWriter zero(shard_dir, 2, 0);
  EXPECT_FALSE(init(zero, false, 0, err));
  EXPECT_EQ(err, "max_tokens_per_shard must be at least 1: 0");
  ShardWriter odd(shard_dir, 3, 10);
  EXPECT_FALSE(init(odd, false, 0, err));
  EXPECT_EQ(err, "unsupported dtype bytes");
  EXPECT_TRUE(shard_names(shard_dir).empty());
}

// A fresh start deletes each file whose name parses as a shard, padded or not. It keeps names the
// parser rejects and other extensions, then opens an empty shard 0.
TEST_F(ShardWriterTest, FreshStartRemovesShardsOnly) {
  for (const char* name : {"train_000003.bin", "train_7.bin"}) write_file(shard(name), "xx");
  for (const char* name : {"train_000003.txt", "notes.bin", "train_-1.bin", "train_abc.bin"}) {
    write_file(shard(name), "keep");
  }
  ShardWriter w(shard_dir, 2, 10);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  EXPECT_FALSE(fs::exists(shard("train_000003.bin")));
  EXPECT_FALSE(fs::exists(shard("train_7.bin")));
  for (const char* name : {"train_000003.txt", "notes.bin", "train_-1.bin", "train_abc.bin"}) {
    EXPECT_EQ(read_file(shard(name)), "keep") << name;
  }
  EXPECT_EQ(shard_names(shard_dir), std::vector<std::string>{"train_000000.bin"});
}

// Shards of 3 and 2 ids with 5 recorded: nothing is cut, the full shard 0 goes into shards, and
// shard 1 stays open with 2 ids. Appending 6 fills it to 3, and 7 opens shard 2, so the stream
// goes on as 1..7.
TEST_F(ShardWriterTest, ResumeContinuesTheLastShard) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2, 3}));
  write_file(shard("train_000001.bin"), u16_bytes({4, 5}));
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, true, 5, err)) << err;
  EXPECT_EQ(w.total_tokens, 5u);
  EXPECT_EQ(w.cut_tokens, 0u);
  ASSERT_EQ(w.shards.size(), 1u);
  EXPECT_EQ(w.shards[0].num_tokens, 3u);
  EXPECT_EQ(w.shard_tokens, 2u);
  ASSERT_TRUE(w.append_tokens({6, 7}, err));
  const Finalized f = finalize(w);
  ASSERT_EQ(f.shards.size(), 3u);
  EXPECT_EQ(f.shards[1].num_tokens, 3u);
  EXPECT_EQ(f.shards[2].file, "train_000002.bin");
  EXPECT_EQ(f.shards[2].num_tokens, 1u);
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 7));
}

// The writer numbers its shards without a gap: one missing is damage, and
// the resume leaves the folder as it is.
TEST_F(ShardWriterTest, ResumeRefusesAGapInTheIndices) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2}));
  write_file(shard("train_000004.bin"), u16_bytes({3}));
  ShardWriter w(shard_dir, 2, 2);
  // Index 0 is followed by 4, so the error names the first missing file, train_000001.bin,
  // together with the file that comes next.
  EXPECT_FALSE(init(w, true, 3, err));
  EXPECT_EQ(err, "shard file missing (the next one is train_000004.bin): " +
                     shard("train_000001.bin"));
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_000004.bin"}));
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 3));
}

// A full last shard is closed by the first id written; one over the limit
// was not cut at this limit and stops the resume.
TEST_F(ShardWriterTest, ResumeClosesAFullShardAtTheFirstIdAndRefusesAnOverfullOne) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2, 3}));
  {
    ShardWriter w(shard_dir, 2, 3);
    ASSERT_TRUE(init(w, true, 3, err)) << err;
    ASSERT_TRUE(w.append_tokens({4}, err));
    const Finalized f = finalize(w);
    ASSERT_EQ(f.shards.size(), 2u);
    EXPECT_EQ(f.shards[0].num_tokens, 3u);
    EXPECT_EQ(f.shards[1].num_tokens, 1u);
  }
  // The same shard, now holding 3 ids, against a limit of 2: a shard larger than the limit cannot
  // have been cut at this limit, so initialization stops and ids 1..4 stay on disk.
  ShardWriter narrower(shard_dir, 2, 2);
  EXPECT_FALSE(init(narrower, true, 4, err));
  EXPECT_EQ(err, "shard holds 3 ids, more than max_tokens_per_shard=2: " +
                     shard("train_000000.bin"));
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 4));
}

// With 0 recorded and no parseable shard file, the writer starts at shard 0. The directory named
// train_000009.bin is not taken for a shard, and the other names do not parse.
TEST_F(ShardWriterTest, ResumeSkipsOtherNamesAndStartsShardZero) {
  for (const char* name : {"train_.bin", "train_abc.bin", "train_000001.bin.tmp",
                           "eval_000001.bin", "train_-1.bin"}) {
    write_file(shard(name), "xx");
  }
  fs::create_directory(shard_dir / "train_000009.bin");
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, true, 0, err)) << err;
  EXPECT_EQ(w.total_tokens, 0u);
  EXPECT_EQ(w.current_path.filename(), "train_000000.bin");
  EXPECT_TRUE(fs::exists(shard("train_000000.bin")));
}

// "train_-1.bin" read through a signed number parser would be index 2^64-1,
// and the next shard would wrap to 0 and truncate it.
TEST_F(ShardWriterTest, ASignedNameNeitherWrapsNorTruncates) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2, 3}));
  write_file(shard("train_-1.bin"), u16_bytes({9}));
  ShardWriter w(shard_dir, 2, 3);
  // Only train_000000.bin counts, and its 3 ids match the record. Id 4 then opens shard 1 at the
  // limit of 3, and train_-1.bin keeps its single id.
  ASSERT_TRUE(init(w, true, 3, err)) << err;
  ASSERT_TRUE(w.append_tokens({4}, err));
  finalize(w);
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 4));
  EXPECT_EQ(read_file(shard("train_-1.bin")), u16_bytes({9}));
}

// With limit 1, each id after the first opens a new shard. Shard 0 is open from init, and
// shard_index is set under the lock. Id 1 fills shard 0, id 2 opens the shard named for
// kMaxShardIndex, and id 3 finds no index left, so the call fails and creates nothing more.
TEST_F(ShardWriterTest, TheLastIndexHasNoSuccessor) {
  ShardWriter w(shard_dir, 2, 1);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  {
    // As if all the shards before it had been written.
    std::lock_guard<std::mutex> lock(w.mutex);
    w.shard_index = kMaxShardIndex - 1;
  }
  ASSERT_TRUE(w.append_tokens({1, 2}, err)) << err;
  EXPECT_FALSE(w.append_tokens({3}, err));
  EXPECT_EQ(err, "no shard index left after: " + shard("train_18446744073709551614.bin"));
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_18446744073709551614.bin"}));
}

// New shards are created exclusively: whatever stands at a new index stays.
TEST_F(ShardWriterTest, NeverTruncatesAFileAtANewIndex) {
  fs::create_directory(shard_dir / "train_000001.bin");  // survives the fresh clean-up
  ShardWriter w(shard_dir, 2, 1);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  // Id 1 fills shard 0, and id 2 needs shard 1, where the directory stands; the exclusive create
  // fails with that path instead of replacing it.
  ASSERT_TRUE(w.append_tokens({1}, err));
  EXPECT_FALSE(w.append_tokens({2}, err));
  EXPECT_EQ(err, "shard file already exists, not overwriting it: " + shard("train_000001.bin"));

  write_file(shard("train_000002.bin"), u16_bytes({7, 7}));
  {
    // A writer at index 2 (as if another process had made the file after
    // the scan) refuses it too.
    std::lock_guard<std::mutex> lock(w.mutex);
    w.shard_index = 2;
    EXPECT_FALSE(w.open_new_shard_locked(err));
  }
  // The file already at index 2 keeps its two ids after the refused open.
  EXPECT_EQ(read_file(shard("train_000002.bin")), u16_bytes({7, 7}));
}

// Shards of 3, 3 and 1 ids against 4 recorded: shard 0 stays whole, shard 1 is cut to its first
// id, and shard 2 is removed. cut_tokens counts the 3 dropped ids (7 - 4). New ids 50 and 51 fill
// shard 1 to the limit, and 52 opens shard 2.
TEST_F(ShardWriterTest, ResumeCutsIdsBeyondTheRecords) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2, 3}));
  write_file(shard("train_000001.bin"), u16_bytes({4, 5, 6}));
  write_file(shard("train_000002.bin"), u16_bytes({7}));
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, true, 4, err)) << err;
  EXPECT_EQ(w.total_tokens, 4u);
  EXPECT_EQ(w.cut_tokens, 3u);
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_000001.bin"}));
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 4));
  ASSERT_TRUE(w.append_tokens({50, 51, 52}, err));
  finalize(w);
  EXPECT_EQ(shard_stream(shard_dir, 2), (std::vector<uint32_t>{1, 2, 3, 4, 50, 51, 52}));
}

// Nothing recorded: whatever shards stand there (the remains of a fresh
// start cut short, at any index) go, and the stream starts at shard 0.
TEST_F(ShardWriterTest, ResumeWithNothingRecordedStartsAgainAtShardZero) {
  write_file(shard("train_000004.bin"), u16_bytes({1, 2}));
  write_file(shard("train_000005.bin"), u16_bytes({3}) + "x");
  ShardWriter w(shard_dir, 2, 2);
  // The old files hold 2 ids, then 1 id plus a stray byte; cut_tokens counts only the 3 whole ids.
  // Both files go before an empty shard 0 is created, and ids 7, 8, 9 at limit 2 then give shards
  // 0 and 1.
  ASSERT_TRUE(init(w, true, 0, err)) << err;
  EXPECT_EQ(w.cut_tokens, 3u);
  EXPECT_EQ(shard_names(shard_dir), std::vector<std::string>{"train_000000.bin"});
  EXPECT_EQ(fs::file_size(shard("train_000000.bin")), 0u);
  ASSERT_TRUE(w.append_tokens({7, 8, 9}, err));
  finalize(w);
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_000001.bin"}));
}

TEST_F(ShardWriterTest, ResumeWithFewerIdsThanRecordedChangesNothing) {
  write_file(shard("train_000000.bin"), u16_bytes({1, 2, 3}));
  ShardWriter w(shard_dir, 2, 3);
  // 3 ids on disk but 4 recorded: the shards fall short of the record, so initialization fails
  // with both counts and the next file's path, and shard 0 keeps its 3 ids.
  EXPECT_FALSE(init(w, true, 4, err));
  EXPECT_EQ(err, "resume state mismatch: completed.list tokens=4, existing shards tokens=3; "
                 "shard file missing: " + shard("train_000001.bin") +
                 ". Please run with --no-resume or clean output dir.");
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 3));
}

TEST_F(ShardWriterTest, OnlyTheLastShardMayEndInPartOfAnId) {
  // A torn write at the end: the odd byte lies beyond every record.
  write_file(shard("train_000000.bin"), u16_bytes({1, 2}) + "x");
  {
    ShardWriter w(shard_dir, 2, 3);
    // The odd byte is dropped without counting as a cut id, and the next id is written right after
    // the two whole ones.
    ASSERT_TRUE(init(w, true, 2, err)) << err;
    EXPECT_EQ(w.cut_tokens, 0u);
    ASSERT_TRUE(w.append_tokens({3}, err));
    finalize(w);
    EXPECT_EQ(read_file(shard("train_000000.bin")), u16_bytes({1, 2, 3}));
  }
  // Now the same torn shard 0 is followed by shard 1, so the stray byte is not at the end of the
  // stream and initialization reports shard 0 as corrupt.
  write_file(shard("train_000001.bin"), u16_bytes({4}));
  write_file(shard("train_000000.bin"), u16_bytes({1, 2}) + "x");
  ShardWriter w(shard_dir, 2, 3);
  EXPECT_FALSE(init(w, true, 2, err));
  EXPECT_EQ(err, "corrupt shard file (size not aligned to dtype): " + shard("train_000000.bin"));

  TempDir wide_dir;
  // The same rule at 4 bytes: 6 bytes are not a multiple of 4 in a shard that is not the last.
  write_file(wide_dir.file("train_000000.bin"), "123456");
  write_file(wide_dir.file("train_000001.bin"), "1234");
  ShardWriter wide(wide_dir.path(), 4, 3);
  EXPECT_FALSE(init(wide, true, 1, err));
  EXPECT_EQ(err, "corrupt shard file (size not aligned to dtype): " +
                     wide_dir.file("train_000000.bin"));
}

// The record callback runs after the sync; when it fails, the run's ids are
// cut off again, so the next commit starts at a recorded boundary.
TEST_F(ShardWriterTest, AFailedRecordCutsTheRunOff) {
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  // A buffered run: its ids do not reach the shards until commit_run writes them in.
  FileRun a(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(a.append({1, 2}, err));
  ASSERT_TRUE(w.commit_run(a, [](std::string&) { return true; }, err)) << err;

  FileRun b(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(b.append(range(10, 16), err));
  // Ids 10..16 would have filled shard 0 and opened shards 1 and 2. The refused record cuts them
  // all off and keeps only shard 0 with 1, 2. It also resets b to 0 ids and passes the callback's
  // message out as err.
  EXPECT_FALSE(w.commit_run(b, [](std::string& e) {
    e = "record refused";
    return false;
  }, err));
  EXPECT_EQ(err, "record refused");
  EXPECT_EQ(w.total_tokens, 2u);
  EXPECT_EQ(b.tokens(), 0u);
  EXPECT_EQ(shard_stream(shard_dir, 2), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(shard_names(shard_dir), std::vector<std::string>{"train_000000.bin"});

  // The next commit starts at the recorded boundary of 2 ids, so 3 and 4 follow 1 and 2.
  FileRun c(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(c.append({3, 4}, err));
  ASSERT_TRUE(w.commit_run(c, [](std::string&) { return true; }, err)) << err;
  finalize(w);
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 4));
}

TEST_F(ShardWriterTest, RecordSeesTheRunSyncedAndInPlace) {
  ShardWriter w(shard_dir, 2, 4);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  FileRun run(2, 4, tmp.path().string());  // spills past two ids
  ASSERT_TRUE(run.append(range(1, 3), err));
  ASSERT_TRUE(run.append(range(4, 9), err));
  EXPECT_EQ(shard_stream(shard_dir, 2), std::vector<uint32_t>{});  // nothing before the commit
  std::vector<uint32_t> seen;
  // The callback reads the shards from disk, so seen equal to 1..9 shows that both the buffered
  // and the spilled ids are in the shard files before record runs.
  ASSERT_TRUE(w.commit_run(run, [&](std::string&) {
    seen = shard_stream(shard_dir, 2);
    return true;
  }, err)) << err;
  EXPECT_EQ(seen, range(1, 9));
}

TEST_F(ShardWriterTest, DirectRunsStreamAndADroppedOneIsCutOff) {
  ShardWriter w(shard_dir, 2, 3);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  {
    // A direct run writes into the shards as it appends, so its ids show up before any commit.
    FileRun run(w);
    ASSERT_TRUE(run.append({1, 2}, err));
    ASSERT_TRUE(run.append({3, 4}, err));
    EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 4));  // already in the shards
    ASSERT_TRUE(w.commit_run(run, [](std::string&) { return true; }, err)) << err;
    ASSERT_TRUE(run.append(range(5, 11), err));  // the next file, then dropped
    EXPECT_EQ(w.total_tokens, 11u);
  }
  // Leaving the scope drops the run with ids 5..11 uncommitted; they are cut off and the total
  // falls back to the 4 committed ids. At limit 3, only shards 0 and 1 remain, with shard 1
  // holding id 4.
  EXPECT_EQ(w.total_tokens, 4u);
  EXPECT_EQ(shard_names(shard_dir),
            (std::vector<std::string>{"train_000000.bin", "train_000001.bin"}));
  FileRun buffered(2, 100, tmp.path().string());
  ASSERT_TRUE(buffered.append({5}, err));
  ASSERT_TRUE(w.commit_run(buffered, [](std::string&) { return true; }, err)) << err;
  finalize(w);
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 5));
}

// While a direct run holds the end of the stream, a buffered commit waits,
// and its ids follow the direct run's.
TEST_F(ShardWriterTest, BufferedCommitsWaitForADirectRun) {
  ShardWriter w(shard_dir, 2, 100);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  FileRun direct(w);
  ASSERT_TRUE(direct.append({1, 2}, err));
  std::atomic<bool> committed{false};
  std::thread other([&] {
    FileRun buffered(2, 100, tmp.path().string());
    std::string e;
    ASSERT_TRUE(buffered.append({9}, e));
    EXPECT_TRUE(w.commit_run(buffered, [](std::string&) { return true; }, e)) << e;
    committed = true;
  });
  // A timed wait: 50 ms gives the other thread time to reach commit_run, where it must still be
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(committed.load());
  ASSERT_TRUE(direct.append({3}, err));
  ASSERT_TRUE(w.commit_run(direct, [](std::string&) { return true; }, err)) << err;
  other.join();
  EXPECT_TRUE(committed.load());
  finalize(w);
  // Id 9 comes after 3 even though its run was filled first, because the buffered commit could
  // only go in after the direct commit.
  EXPECT_EQ(shard_stream(shard_dir, 2), (std::vector<uint32_t>{1, 2, 3, 9}));
}

// Many workers commit at once: each run stays whole, and the records come
// in the order of the runs in the stream.
TEST_F(ShardWriterTest, ConcurrentCommitsKeepRunsWholeAndInRecordOrder) {
  // Width 4 because ids reach 149041, past 16 bits: file 149 has 40 + 149 % 7 = 42 ids, ending at
  // j = 41. Across the 150 files each id file * 1000 + j is distinct, so the stream shows which
  // run each id came from.
  ShardWriter w(shard_dir, 4, 1000);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kFilesPerThread = 25;
  std::mutex order_mutex;
  std::vector<uint32_t> record_order;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread reuses one run for all 25 of its files, and each commit empties it before the
      // next file.
      FileRun run(4, 64, tmp.path().string());
      std::string e;
      for (uint32_t f = 0; f < kFilesPerThread; ++f) {
        const uint32_t file = t * kFilesPerThread + f;
        for (uint32_t j = 0; j < 40 + file % 7; ++j) {
          ASSERT_TRUE(run.append({file * 1000 + j}, e)) << e;
        }
        ASSERT_TRUE(w.commit_run(run, [&](std::string&) {
          // record_order is filled inside the callback, and the expected stream is built from it.
          // The test passes only if records come in the order the runs land in the shards, with no
          // run split.
          std::lock_guard<std::mutex> lock(order_mutex);
          record_order.push_back(file);
          return true;
        }, e)) << e;
      }
    });
  }
  for (auto& t : threads) t.join();
  finalize(w);
  std::vector<uint32_t> expected;
  for (const uint32_t file : record_order) {
    for (uint32_t j = 0; j < 40 + file % 7; ++j) expected.push_back(file * 1000 + j);
  }
  EXPECT_EQ(record_order.size(), kThreads * kFilesPerThread);
  EXPECT_EQ(shard_stream(shard_dir, 4), expected);
}

// A full disk in the middle of a run: the commit fails, what it wrote is cut
// off, and the next file goes on from the last recorded boundary.
TEST_F(ShardWriterTest, AFullDiskCutsThePartialRunOff) {
  ShardWriter w(shard_dir, 2, 1000);
  ASSERT_TRUE(init(w, false, 0, err)) << err;
  FileRun run(2, 1 << 20, tmp.path().string());
  ASSERT_TRUE(run.append(range(1, 10), err));
  ASSERT_TRUE(w.commit_run(run, [](std::string&) { return true; }, err)) << err;
  bool recorded = false;
  {
    vornix_test::FileSizeLimit full(30);  // the shard holds 20 bytes; 15 more ids do not fit
    ASSERT_TRUE(run.append(range(100, 114), err));
    // recorded turns true only if the callback runs; the failed write must keep it from running.
    EXPECT_FALSE(w.commit_run(run, [&](std::string&) { return recorded = true; }, err));
  }
  EXPECT_EQ(err, "failed to write shard: " + shard("train_000000.bin") + ": File too large");
  EXPECT_FALSE(recorded);
  // Total and file size fall back to the 10 committed ids, 20 bytes, so nothing of the partial
  // write remains.
  EXPECT_EQ(w.total_tokens, 10u);
  EXPECT_EQ(fs::file_size(shard("train_000000.bin")), 20u);
  // The same run is used again; after the failed commit it holds only the new ids 11 and 12.
  ASSERT_TRUE(run.append({11, 12}, err));
  ASSERT_TRUE(w.commit_run(run, [](std::string&) { return true; }, err)) << err;
  finalize(w);
  EXPECT_EQ(shard_stream(shard_dir, 2), range(1, 12));
}

// Compares bytes, so case matters; an empty suffix always matches, and a suffix longer than the
// string never does.
TEST(EndsWith, ComparesTheLastBytes) {
  EXPECT_TRUE(ends_with("train_1.bin", ".bin"));
  EXPECT_TRUE(ends_with("x", ""));
  EXPECT_FALSE(ends_with("bin", ".bin"));
  EXPECT_FALSE(ends_with("train_1.BIN", ".bin"));
}

}  // namespace
