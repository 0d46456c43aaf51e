/*
 * Checks how per-chunk word-count files, written by id into a temporary chunk folder, are merged
 * back into one table. merge_count_chunks reads ids 0 to n-1 in order, adds their counts and
 * document totals, and cuts the table to the top-k words after each chunk when a cap is given. It
 * also prints progress to stderr. The tests also cover the saturating in-memory add, the split
 * merge whose parts join_word_count_parts folds together, and MergeTable, a hash table keyed by
 * caller-supplied hashes. MergeTable's add, for_each and retain are checked against a plain map.
 */
#include "train/chunk_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/config.h"
#include "support/test_files.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/merge_table.h"
#include "train/top_k_cut.h"

namespace {

using vornix_test::TempDir;
using vornix_test::write_file;
using Sorted = std::map<std::string, uint64_t>;

// Copies the unordered WordCounts into an ordered map, so equality checks and failure output do
// not depend on hash order.
Sorted sorted(const WordCounts& counts) { return Sorted(counts.begin(), counts.end()); }

// Each folder owns its own TempDir, so tests never see each other's chunks. Progress interval 0
// prints a line for every chunk.
struct ChunkFolder {
  TempDir dir;
  Config config;
  ChunkFolder() {
    config.chunk_dir = dir.path().string();
    config.progress_interval_ms = 0;
  }
  // Writes to the path chunk_path_for_id builds, which is where merge_count_chunks looks for chunk
  // `id`. A failed ASSERT here returns only from put, not from the test.
  void put(uint64_t id, const ChunkCounts& counts, uint64_t docs) {
    ASSERT_TRUE(write_chunk_file(chunk_path_for_id(config, id), counts, docs));
  }
};

// Asking for zero chunks fails, yet counts and docs still come back cleared, so outputs are reset
// before the chunk count is checked.
TEST(ChunkMerge, NoChunks) {
  ChunkFolder folder;
  WordCounts counts = {{"stale", 1}};
  uint64_t docs = 9;
  std::string err;
  EXPECT_FALSE(merge_count_chunks(folder.config, 0, 0, counts, docs, err));
  EXPECT_EQ(err, "no chunks to merge");
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(docs, 0u);
}

// Only ids 0 to 2 are read, so chunk 3 never counts. b reaches 4294967295 + 4294967295 =
// 8589934590, past 32 bits, so totals are wider than chunk counts. Docs are 10 + 20 + 3 = 33, and
// the empty chunk 2 still adds its documents.
TEST(ChunkMerge, SumsEveryChunkWithoutACap) {
  ChunkFolder folder;
  folder.put(0, {{"a", 5}, {"b", 4294967295u}}, 10);
  folder.put(1, {{"b", 4294967295u}, {"c", 1}}, 20);
  folder.put(2, {}, 3);
  folder.put(3, {{"never", 100}}, 1000);  // an earlier, larger run's chunk
  WordCounts counts;
  uint64_t docs = 0;
  std::string err;
  testing::internal::CaptureStderr();
  const bool ok = merge_count_chunks(folder.config, 3, 0, counts, docs, err);
  const std::string progress = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(sorted(counts), (Sorted{{"a", 5}, {"b", 8589934590u}, {"c", 1}}));
  EXPECT_EQ(docs, 33u);
  EXPECT_NE(progress.find("[merging] chunks 3/3 (100.0%)"), std::string::npos) << progress;
  EXPECT_EQ(progress.find("docs"), std::string::npos) << progress;
  EXPECT_EQ(progress.back(), '\n');
}

// With cap 2, chunk 0 leaves {a5, b4, c1}, three words, so c is cut. Chunk 1 brings c6, giving
// {a5, b4, c6}, and the cut keeps a and c.
TEST(ChunkMerge, GlobalCapForgetsCutWords) {
  ChunkFolder folder;
  folder.put(0, {{"a", 5}, {"b", 4}, {"c", 1}}, 1);
  folder.put(1, {{"c", 6}}, 1);
  WordCounts counts;
  uint64_t docs = 0;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(merge_count_chunks(folder.config, 2, 2, counts, docs, err)) << err;
  testing::internal::GetCapturedStderr();
  // c was cut after chunk 0, so it comes back with 6, not 7; b goes.
  EXPECT_EQ(sorted(counts), (Sorted{{"a", 5}, {"c", 6}}));
}

// Chunk id holds w(7*id) to w(7*id+19), so each chunk shares 13 words with the next. Every prefix
// of 1 to 6 chunks therefore has at least 20 distinct words, and a cap of 15 must leave exactly
// 15.
TEST(ChunkMerge, CapHoldsAfterEveryChunk) {
  ChunkFolder folder;
  for (uint64_t id = 0; id < 6; ++id) {
    ChunkCounts chunk;
    for (uint64_t i = 0; i < 20; ++i) chunk["w" + std::to_string(id * 7 + i)] = 1 + i % 4;
    folder.put(id, chunk, 1);
  }
  for (uint64_t chunks = 1; chunks <= 6; ++chunks) {
    WordCounts counts;
    uint64_t docs = 0;
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(merge_count_chunks(folder.config, chunks, 15, counts, docs, err)) << err;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts.size(), 15u);
    EXPECT_EQ(docs, chunks);
  }
}

// Chunk 3 is absent, so a 5-chunk merge stops there with an error naming its path and keeps the
// sums of chunks 0 to 2. Chunk 4 is never read.
TEST(ChunkMerge, StopsAtAMissingOrDamagedChunk) {
  ChunkFolder folder;
  for (uint64_t id : {0, 1, 2, 4}) folder.put(id, {{"w" + std::to_string(id), 1}}, 1);
  WordCounts counts;
  uint64_t docs = 0;
  std::string err;
  folder.config.progress_interval_ms = 0;  // a line for every chunk
  testing::internal::CaptureStderr();
  EXPECT_FALSE(merge_count_chunks(folder.config, 5, 0, counts, docs, err));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "failed to read chunk: " + folder.dir.file("chunk_00000003.cbk"));
  EXPECT_EQ(sorted(counts), (Sorted{{"w0", 1}, {"w1", 1}, {"w2", 1}}));  // what came before
  // The unfinished line is ended, so the caller's message gets a line of its own.
  EXPECT_NE(printed.find("[merging] chunks 3/5"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("\n")) << printed;

  // The second case puts a file at id 3 that exists but is not a whole chunk; it fails with the
  // same message as a missing file.
  write_file(chunk_path_for_id(folder.config, 3), "CBK2 cut short");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(merge_count_chunks(folder.config, 5, 0, counts, docs, err));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "failed to read chunk: " + chunk_path_for_id(folder.config, 3));
}

// Only chunk 0 exists, so a count of 2^50 fails at chunk 1. The small bucket count shows the table
// was not sized from the requested chunk count.
TEST(ChunkMerge, HugeChunkCountDoesNotReserveForIt) {
  ChunkFolder folder;
  folder.put(0, {{"a", 1}}, 1);
  WordCounts counts;
  uint64_t docs = 0;
  std::string err;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(merge_count_chunks(folder.config, uint64_t{1} << 50, 0, counts, docs, err));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "failed to read chunk: " + chunk_path_for_id(folder.config, 1));
  EXPECT_LT(counts.bucket_count(), 1000u);
}

// 18446744073709551610 + 100 would wrap past 2^64, so the sum is held at UINT64_MAX. A word not
// yet in the totals is inserted with its own count.
TEST(ChunkMerge, InMemoryAddSaturates) {
  WordCounts totals = {{"a", 18446744073709551610u}};
  add_chunk_counts({{"a", 100}, {"b", 2}}, totals);
  EXPECT_EQ(sorted(totals), (Sorted{{"a", 18446744073709551615u}, {"b", 2}}));
}

// The merge runs in parts on several threads: whatever their number, with
// or without a cap, it keeps exactly what a one-table merge that cuts after
// every chunk keeps.
TEST(ChunkMerge, PartsOnAnyThreadCountMatchOneTable) {
  ChunkFolder folder;
  std::mt19937 random(11);
  const uint64_t chunks = 12;
  std::vector<ChunkCounts> written;
  for (uint64_t id = 0; id < chunks; ++id) {
    ChunkCounts chunk;
    for (int i = 0; i < 300; ++i) {
      // The random bound from 1 to 2000 skews ids toward small numbers, so chunks share many words
      // with uneven counts.
      const uint32_t word = static_cast<uint32_t>(random() % (1 + random() % 2000));
      chunk["w" + std::to_string(word)] += 1 + static_cast<uint32_t>(random() % 3);
    }
    folder.put(id, chunk, 1);
    written.push_back(chunk);
  }
  // Cap 0 means no cut. Words are at most w0 to w1999, so cap 5000 never cuts either, while 40 and
  // 333 do.
  for (uint64_t cap : {0, 40, 333, 5000}) {
    // The oracle replays the one-table rule: add each chunk, then prune to the top `cap` whenever
    // the size exceeds it.
    WordCounts oracle;
    for (const ChunkCounts& chunk : written) {
      add_chunk_counts(chunk, oracle);
      if (cap != 0 && oracle.size() > cap) oracle = prune_counts_top_k(oracle, cap);
    }
    for (uint64_t threads : {1, 3, 8}) {
      folder.config.threads = threads;
      WordCounts counts;
      uint64_t docs = 0;
      std::string err;
      testing::internal::CaptureStderr();
      ASSERT_TRUE(merge_count_chunks(folder.config, chunks, cap, counts, docs, err)) << err;
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(sorted(counts), sorted(oracle)) << "cap " << cap << ", " << threads << " threads";
    }
  }
}

// Both chunks give four distinct words, and a's two 1s join into 2, so each word lies in just one
// part. Joining with 2 keeps only entries of at least 2, which drops c and d, and it consumes the
// parts.
TEST(ChunkMerge, JoiningPartsCanLeaveOutRareWords) {
  ChunkFolder folder;
  folder.config.threads = 4;
  folder.put(0, {{"a", 1}, {"b", 2}, {"c", 1}}, 1);
  folder.put(1, {{"a", 1}, {"d", 1}}, 1);
  WordCountParts parts;
  uint64_t docs = 0;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(merge_count_chunk_parts(folder.config, 2, 0, parts, docs, err)) << err;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(total_entries(parts), 4u);
  EXPECT_TRUE(any_entry_at_least(parts, 2));
  EXPECT_FALSE(any_entry_at_least(parts, 3));
  WordCounts counts;
  join_word_count_parts(parts, 2, counts);
  EXPECT_EQ(sorted(counts), (Sorted{{"a", 2}, {"b", 2}}));
  EXPECT_TRUE(parts.empty());
}

// A word added in all three rounds gets 3*(i+1), so w0 holds 3 and w4999 holds 15000. The empty
// word counts as a word, and "big" stays at UINT64_MAX after adding 9.
TEST(MergeTable, AddsGrowsAndRetains) {
  MergeTable table;
  auto add = [&table](const std::string& word, uint64_t count) {
    return table.add(word, std::hash<std::string_view>{}(word), count);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(add("w" + std::to_string(i), i + 1));
  }
  ASSERT_TRUE(add("", 4));                  // the empty word is a word too
  ASSERT_TRUE(add("big", 18446744073709551615u));
  ASSERT_TRUE(add("big", 9));               // saturates
  EXPECT_EQ(table.size(), 5002u);
  Sorted seen;
  table.for_each([&](std::string_view word, uint64_t count) { seen[std::string(word)] = count; });
  EXPECT_EQ(seen.size(), 5002u);
  EXPECT_EQ(seen["w0"], 3u);
  EXPECT_EQ(seen["w4999"], 15000u);
  EXPECT_EQ(seen[""], 4u);
  EXPECT_EQ(seen["big"], 18446744073709551615u);

  // The two-character words w0 to w9 plus "" make 11. w3 had 12 before the retain, so adding 1
  // gives 13, which proves lookups still work after the table is rebuilt.
  table.retain([](std::string_view word, uint64_t) { return word.size() == 2 || word.empty(); });
  EXPECT_EQ(table.size(), 11u);  // w0..w9 and ""
  ASSERT_TRUE(add("w3", 1));     // still found after the rebuild
  ASSERT_TRUE(add("new", 1));
  seen.clear();
  table.for_each([&](std::string_view word, uint64_t count) { seen[std::string(word)] = count; });
  EXPECT_EQ(seen["w3"], 13u);
  EXPECT_EQ(seen["new"], 1u);
  EXPECT_EQ(seen.size(), 12u);
}

// Drops leave gaps that later lookups must see past; a table kept beside a
// plain map through random adds and drops must hold the same entries.
TEST(MergeTable, MatchesAMapThroughAddsAndDrops) {
  // In each round, random adds over 3000 names are followed by a retain on hash % 10 < keep_below.
  // A keep_below of 0 empties the table.
  std::mt19937 random(5);
  MergeTable table;
  Sorted oracle;
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const std::string word = "v" + std::to_string(random() % 3000);
      const uint64_t count = 1 + random() % 4;
      ASSERT_TRUE(table.add(word, std::hash<std::string_view>{}(word), count));
      oracle[word] += count;
    }
    // Drop a varying share, sometimes most of the table (the arrays are packed).
    const uint32_t keep_below = static_cast<uint32_t>(random() % 10);
    auto kept = [&](std::string_view word) { return std::hash<std::string_view>{}(word) % 10 < keep_below; };
    table.retain([&](std::string_view word, uint64_t) { return kept(word); });
    std::erase_if(oracle, [&](const auto& entry) { return !kept(entry.first); });
    Sorted seen;
    table.for_each([&](std::string_view word, uint64_t count) { seen[std::string(word)] = count; });
    ASSERT_EQ(seen, oracle) << "round " << round;
    ASSERT_EQ(table.size(), oracle.size());
  }
}

}  // namespace
