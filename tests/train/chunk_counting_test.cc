// Parallel chunked counting: batching, byte budgets, resume over whole
// chunks, first-error precedence and the worker threads.

#include "train/chunk_counting.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "support/train_run.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/little_endian.h"
#include "train/word_counting.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::local_input;
using vornix_test::read_file;
using vornix_test::TrainFolder;
using vornix_test::write_file;

// One chunk file read back: the document count stored in it and its word counts.
struct Chunk {
  uint64_t docs = 0;
  WordCounts words;
};

// Merges into an empty WordCounts; EXPECT rather than ASSERT reports an unreadable chunk and
// returns it empty, so the comparison that follows fails as well.
Chunk read_chunk(const Config& config, uint64_t id) {
  Chunk chunk;
  EXPECT_TRUE(merge_chunk_file(chunk_path_for_id(config, id), chunk.words, &chunk.docs)) << id;
  return chunk;
}

// Outcome of one counting run: the return value, the stats, the error text and all stderr written
// during the run.
struct Counted {
  bool ok = false;
  ChunkBuildStats stats;
  std::string err;
  std::string stderr_text;
};

// The chunk folder is created first, and stderr is captured so that tests can search the progress
// lines; local_cap is passed through and defaults to 0.
Counted count(const Config& config, const std::vector<InputSource>& inputs, uint64_t local_cap = 0) {
  Counted out;
  fs::create_directories(config.chunk_dir);
  testing::internal::CaptureStderr();
  out.ok = build_count_chunks(config, inputs, local_cap, build_process_text_callback(config),
                              out.stats, out.err);
  out.stderr_text = testing::internal::GetCapturedStderr();
  return out;
}

// Wordpiece trainer with a chosen thread count; the tests below expect "x y" to count as the two
// words x and y.
Config whitespace_config(const TrainFolder& run, uint64_t threads) {
  Config config = run.config;
  config.trainer = TrainerKind::wordpiece;
  config.threads = threads;
  return config;
}

// With 2 records per chunk, a.jsonl gives {a1, a2} and {a3}: the batch closes at the end of the
// input instead of taking b1. The empty record in b.jsonl takes no batch slot and no document
// count, so b1 and b2 share chunk 2, and docs is 3 + 2 = 5.
TEST(ChunkCounting, BatchesFollowRecordsAndNeverSpanTwoInputs) {
  TrainFolder run;
  Config config = whitespace_config(run, 3);
  config.records_per_chunk = 2;
  const std::vector<InputSource> inputs = {local_input(run.input("a.jsonl", {"a1", "a2", "a3"})),
                                           local_input(run.input("b.jsonl", {"b1", "", "b2"}))};
  const Counted result = count(config, inputs);
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.stats.chunk_count, 3u);
  EXPECT_EQ(result.stats.docs, 5u);
  EXPECT_EQ(read_chunk(config, 0).words, (WordCounts{{"a1", 1}, {"a2", 1}}));
  EXPECT_EQ(read_chunk(config, 1).words, (WordCounts{{"a3", 1}}));
  EXPECT_EQ(read_chunk(config, 2).words, (WordCounts{{"b1", 1}, {"b2", 1}}));
  EXPECT_FALSE(fs::exists(chunk_path_for_id(config, 3)));
  EXPECT_NE(result.stderr_text.find("[processing] files 2/2 (100.0%) docs 5"), std::string::npos)
      << result.stderr_text;
}

// Sixteen workers share two one-document chunks; chunk 1 holds only the second document, "y z".
TEST(ChunkCounting, OneChunkPerDocumentAndIdleExtraWorkers) {
  TrainFolder run;
  Config config = whitespace_config(run, 16);
  config.records_per_chunk = 1;
  const Counted result = count(config, {local_input(run.input("a.jsonl", {"x y", "y z"}))});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.stats.chunk_count, 2u);
  EXPECT_EQ(read_chunk(config, 1).words, (WordCounts{{"y", 1}, {"z", 1}}));
  EXPECT_EQ(read_chunk(config, 1).docs, 1u);
}

// The budget is a 64th of the input size, rounded up and held between 8 MiB and 128 MiB: 1 GiB /
// 64 = 16 MiB, and one byte more gives 16 MiB + 1. A size of 0 is taken as unknown and gives the
// minimum, and the largest uint64_t gives 128 MiB without overflow.
TEST(ChunkCounting, ByteBudgetFollowsTheInputSize) {
  constexpr uint64_t MiB = 1048576;
  struct Case {
    uint64_t size, budget;
  } cases[] = {
      {104857600, 8 * MiB},              // a 64th is 1.6 MiB, raised to 8 MiB
      {1ull << 30, 16 * MiB},            // 64 parts
      {(1ull << 30) + 1, 16 * MiB + 1},  // rounded up
      {20ull << 30, 128 * MiB},          // lowered to 128 MiB
      {0, 8 * MiB},                      // size unknown
      {std::numeric_limits<uint64_t>::max(), 128 * MiB},
  };
  for (const Case& c : cases) EXPECT_EQ(input_byte_budget(c.size), c.budget) << c.size;
  Config config;
  config.threads = 2;
  // With the capacity left unset, it follows the thread count (16 for 2 threads, 40 for 10); once
  // queue_capacity is set, that value is used as given.
  EXPECT_EQ(task_queue_capacity(config), 16u);
  config.threads = 10;
  EXPECT_EQ(task_queue_capacity(config), 40u);
  config.queue_capacity = 3;
  EXPECT_EQ(task_queue_capacity(config), 3u);
}

// The 9 MiB record passes the 8 MiB budget, so its batch closes right after it with 2 documents
// ("a" and big), although records_per_chunk is 100; "b" and "c" start chunk 1.
TEST(ChunkCounting, RecordAtTheBudgetClosesItsBatch) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.records_per_chunk = 100;
  const std::string big(9 << 20, 'x');  // beyond the 8 MiB budget of a small input
  const Counted result = count(config, {local_input(run.input("a.jsonl", {"a", big, "b", "c"}))});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.stats.chunk_count, 2u);
  EXPECT_EQ(read_chunk(config, 0).docs, 2u);
  EXPECT_EQ(read_chunk(config, 1).words, (WordCounts{{"b", 1}, {"c", 1}}));
}

// At 2 records per chunk, the documents fall as {a b, b c}, {c d, d e}, {e f, f g}, {g h}. Only
// chunk 0 is whole and has its batch's document count, so 1 chunk is reused and 3 are recounted.
// The docs total of 7 includes the reused chunk's documents.
TEST(ChunkCounting, ResumeTakesWholeChunksOverAndRecountsDamagedOnes) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.records_per_chunk = 2;
  const std::vector<InputSource> inputs = {
      local_input(run.input("a.jsonl", {"a b", "b c", "c d", "d e", "e f", "f g", "g h"}))};
  fs::create_directories(config.chunk_dir);
  // Chunk 0: whole, from "the earlier run", with its batch's document count
  // (its words are taken on trust).
  ASSERT_TRUE(write_chunk_file(chunk_path_for_id(config, 0), {{"earlier", 1}}, 2));
  // Chunk 1: a header that promises more than the file holds.
  std::string bytes;
  // The full file is encoded, then written without its last byte.
  ASSERT_TRUE(encode_chunk_file({{"x", 1}}, 2, bytes));
  write_file(chunk_path_for_id(config, 1), bytes.substr(0, bytes.size() - 1));
  // Chunk 2: too short for a header.
  write_file(chunk_path_for_id(config, 2), "CBK2");
  // Chunk 3: whole, but counted from more documents than its batch holds.
  ASSERT_TRUE(write_chunk_file(chunk_path_for_id(config, 3), {{"other", 1}}, 77));

  const Counted resumed = count(config, inputs);
  ASSERT_TRUE(resumed.ok) << resumed.err;
  EXPECT_EQ(resumed.stats.chunk_count, 4u);
  EXPECT_EQ(resumed.stats.reused, 1u);
  EXPECT_EQ(resumed.stats.recounted, 3u);
  EXPECT_EQ(resumed.stats.docs, 7u);
  EXPECT_EQ(read_chunk(config, 0).words, (WordCounts{{"earlier", 1}}));
  EXPECT_EQ(read_chunk(config, 1).words, (WordCounts{{"c", 1}, {"d", 2}, {"e", 1}}));
  EXPECT_EQ(read_chunk(config, 2).words, (WordCounts{{"e", 1}, {"f", 2}, {"g", 1}}));
  EXPECT_EQ(read_chunk(config, 3).words, (WordCounts{{"g", 1}, {"h", 1}}));
  EXPECT_EQ(read_chunk(config, 3).docs, 1u);
  EXPECT_NE(resumed.stderr_text.find("docs 7"), std::string::npos) << resumed.stderr_text;

  // With resume off, chunk 0, which was reused above, is overwritten with counts from its own
  // documents.
  config.resume = false;  // every chunk counted and replaced
  const Counted fresh = count(config, inputs);
  ASSERT_TRUE(fresh.ok) << fresh.err;
  EXPECT_EQ(fresh.stats.reused, 0u);
  EXPECT_EQ(fresh.stats.docs, 7u);
  EXPECT_EQ(read_chunk(config, 0).words, (WordCounts{{"a", 1}, {"b", 2}, {"c", 1}}));
}

// A header that fits its file says nothing of the data behind it: a reused
// chunk is read whole, as the merge will read it, and one that does not read
// is counted again while its documents are still in hand.
TEST(ChunkCounting, ResumeRecountsChunksDamagedInsideTheirData) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.records_per_chunk = 1;
  const std::vector<InputSource> inputs = {
      local_input(run.input("a.jsonl", {"a b", "b c", "c d", "d e"}))};
  fs::create_directories(config.chunk_dir);
  // Chunk 0: one byte of the compressed block flipped.
  std::string bytes;
  ASSERT_TRUE(encode_chunk_file({{"old", 1}, {"words", 2}}, 1, bytes));
  // The flipped byte lies halfway into the data after the header, so the header still reads.
  bytes[kChunkHeaderBytesV2 + (bytes.size() - kChunkHeaderBytesV2) / 2] ^= 0x55;
  write_file(chunk_path_for_id(config, 0), bytes);
  // Chunk 1: an old-form chunk cut inside its second record.
  std::string v1 = "CBK1";
  append_u32_le(v1, 1);
  append_u64_le(v1, 1);  // docs
  append_u64_le(v1, 2);  // entries
  for (const char* word : {"abc", "xyz"}) {
    append_u32_le(v1, 3);
    v1 += word;
    append_u32_le(v1, 1);
  }
  v1.resize(v1.size() - 2);
  write_file(chunk_path_for_id(config, 1), v1);
  // Chunk 2: whole.
  ASSERT_TRUE(write_chunk_file(chunk_path_for_id(config, 2), {{"earlier", 1}}, 1));
  ChunkHeader header;
  // Both damaged chunks pass the header check, so their recount can only come from reading their
  // data.
  for (uint64_t id : {0, 1}) ASSERT_TRUE(read_checked_chunk_header(chunk_path_for_id(config, id), header));

  const Counted resumed = count(config, inputs);
  ASSERT_TRUE(resumed.ok) << resumed.err;
  // Chunk 3 had no file, so it is counted fresh and falls in neither reused nor recounted: 4 = 1 +
  // 2 + 1.
  EXPECT_EQ(resumed.stats.chunk_count, 4u);
  EXPECT_EQ(resumed.stats.reused, 1u);
  EXPECT_EQ(resumed.stats.recounted, 2u);
  EXPECT_EQ(read_chunk(config, 0).words, (WordCounts{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(read_chunk(config, 1).words, (WordCounts{{"b", 1}, {"c", 1}}));
  EXPECT_EQ(read_chunk(config, 2).words, (WordCounts{{"earlier", 1}}));
  EXPECT_EQ(read_chunk(config, 3).words, (WordCounts{{"d", 1}, {"e", 1}}));
}

TEST(ChunkCounting, FirstWorkerFailureStands) {
  TrainFolder run;
  // With one thread, the chunks are written in order; chunk 1's path fails too, but the error kept
  // names chunk 0.
  Config config = whitespace_config(run, 1);
  config.records_per_chunk = 1;
  fs::create_directories(chunk_path_for_id(config, 0));  // no file can be written there
  fs::create_directories(chunk_path_for_id(config, 1));
  const Counted result = count(config, {local_input(run.input("a.jsonl", {"a", "b", "c"}))});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.err, "failed to write chunk: " + chunk_path_for_id(config, 0) + ": Is a directory");
}

TEST(ChunkCounting, ReadFailureReplacesAWorkerFailure) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.records_per_chunk = 1;
  // With a queue capacity of 1, the worker fails on chunk 0 at once while the gzip input is still
  // being read. The reported error names the input, not the write failure, so a read error takes
  // the place of a worker's.
  config.queue_capacity = 1;
  // A gzip input whose stream is cut short after many whole records.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "{\"text\": \"word" + std::to_string(i) + "\"}\n";
  const std::string path = run.dir.file("cut.jsonl.gz");
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, lines.data(), static_cast<unsigned>(lines.size()));
  gzclose(gz);
  const std::string whole = read_file(path);
  // Cutting 40 bytes removes the gzip trailer and the end of the compressed stream.
  write_file(path, whole.substr(0, whole.size() - 40));
  fs::create_directories(chunk_path_for_id(config, 0));  // the first worker fails at once
  const Counted result = count(config, {local_input(path)});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("failed to write chunk"), std::string::npos) << result.err;
}

TEST(ChunkCounting, ReadFailureInTheFourthInputStopsTheRun) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.records_per_chunk = 1;
  std::vector<InputSource> inputs;
  for (const char* name : {"1.jsonl", "2.jsonl", "3.jsonl"}) {
    inputs.push_back(local_input(run.input(name, {"a", "b"})));
  }
  // The input is listed with a size but has no file, so opening it fails during the run.
  InputSource broken = local_input(run.dir.file("4.jsonl"));  // vanished after resolving
  broken.size = 10;
  inputs.push_back(broken);
  inputs.push_back(local_input(run.input("5.jsonl", {"e"})));
  const Counted result = count(config, inputs);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.err.find(run.dir.file("4.jsonl")), std::string::npos) << result.err;
  // Inputs 1 to 3 make chunks 0 to 5, so chunk 6 could only come from the fifth input.
  EXPECT_FALSE(fs::exists(chunk_path_for_id(config, 6)));  // nothing of the fifth input
}

// Without inputs, the run fails before any progress line. An empty callback is refused. Inputs
// holding only empty records reach the processing stage before failing, but with the prescan the
// empty corpus is found while scanning and no processing line appears.
TEST(ChunkCounting, NothingToCount) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  const std::vector<InputSource> empty = {local_input(run.input("e.jsonl", {"", ""}))};

  Counted result = count(config, {});
  EXPECT_EQ(result.err, "no files to process");
  EXPECT_EQ(result.stderr_text, "");

  ChunkBuildStats stats;
  std::string err;
  EXPECT_FALSE(build_count_chunks(config, empty, 0, ProcessTextFn(), stats, err));
  EXPECT_EQ(err, "internal: process_text callback is empty");

  result = count(config, empty);
  EXPECT_EQ(result.err, "no text records found from inputs (text field \"text\")");
  EXPECT_NE(result.stderr_text.find("[processing]"), std::string::npos);

  config.prescan_records = true;  // found out before any worker starts
  result = count(config, empty);
  EXPECT_EQ(result.err, "no text records found from inputs (text field \"text\")");
  EXPECT_NE(result.stderr_text.find("[scanning] files 1/1"), std::string::npos) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("[processing]"), std::string::npos) << result.stderr_text;
}

// Records that all lack the text field are the wrong field, not an empty
// corpus: the message names the field, how many records lacked it and the
// first input that held one, with or without the prescan.
TEST(ChunkCounting, RecordsWithoutTheTextFieldAreNamed) {
  // Blank lines hold no records, so the first input named is lines.jsonl. A non-string "body" and
  // a "body" nested under "sub" do not count as the field, since the message says no record has
  // it.
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.text_field = "body";
  const std::string blank = run.dir.file("blank.jsonl");
  write_file(blank, "\n\r\n");
  const std::string lines = run.dir.file("lines.jsonl");
  write_file(lines, "{\"text\": \"a b\"}\n{\"body\": 3}\n\nnot json\n");
  const std::string document = run.dir.file("doc.json");
  write_file(document, "[{\"text\": \"c\"}, {\"id\": 1, \"sub\": {\"body\": \"d\"}}]");
  const std::string want =
      "no text records found from inputs: no record has the text field \"body\" (5 records "
      "without it, the first in " + lines + ")";
  for (const bool prescan : {false, true}) {
    config.prescan_records = prescan;
    const Counted result =
        count(config, {local_input(blank), local_input(lines), local_input(document)});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.err, want) << prescan;
  }
}

// The prescan counts the documents first, so the progress line can show done over total, here 3/3.
TEST(ChunkCounting, PrescanGivesTheDocumentTotal) {
  TrainFolder run;
  Config config = whitespace_config(run, 2);
  config.prescan_records = true;
  const Counted result = count(config, {local_input(run.input("a.jsonl", {"a", "b", "c"}))});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_NE(result.stderr_text.find("docs 3/3"), std::string::npos) << result.stderr_text;
}

TEST(ChunkCounting, FinalCutKeepsTheBatchTopWords) {
  TrainFolder run;
  Config config = whitespace_config(run, 1);
  config.top_k = 2;
  config.chunk_docs = 0;
  const Counted result = count(config, {local_input(run.input("a.jsonl", {"a a a b b c d", "c"}))});
  ASSERT_TRUE(result.ok) << result.err;
  // c also reaches 2, one in each document, and so ties with b.
  EXPECT_EQ(read_chunk(config, 0).words, (WordCounts{{"a", 3}, {"b", 2}}));  // b beats c by bytes
}

// Three hundred workers for 50 one-document chunks must still finish with every chunk written.
TEST(ChunkCounting, ManyMoreThreadsThanTheMachine) {
  TrainFolder run;
  Config config = whitespace_config(run, 300);
  config.records_per_chunk = 1;
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) texts.push_back("w" + std::to_string(i % 7));
  const Counted result = count(config, {local_input(run.input("a.jsonl", texts))});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.stats.chunk_count, 50u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set from GCC's sanitizer macros or from Clang's __has_feature, so both compilers skip the test
// below.
#define VORNIX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORNIX_UNDER_SANITIZER 1
#endif
#endif

TEST(ChunkCounting, ThreadThatCannotStartStopsTheRunCleanly) {
#ifdef VORNIX_UNDER_SANITIZER
  GTEST_SKIP() << "an address-space limit would starve the sanitizer's own allocator";
#else
  TrainFolder run;
  // The run is made in a forked child, so the address-space limit never touches the test process.
  Config config = whitespace_config(run, 100000);
  const std::vector<InputSource> inputs = {local_input(run.input("a.jsonl", {"a b c"}))};
  fs::create_directories(config.chunk_dir);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for a few thread stacks only.
    rlimit limit{};
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    // The first field of statm is the process size in pages; the limit allows that size plus 64
    // MiB, room for a few of the 100000 thread stacks requested.
    limit.rlim_cur = limit.rlim_max = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    ChunkBuildStats stats;
    std::string err;
    const bool ok =
        build_count_chunks(config, inputs, 0, build_process_text_callback(config), stats, err);
    // The child returns its result through the pipe and leaves with _exit, so it skips gtest's
    // teardown and the parent does the checking.
    const std::string report = (ok ? "ok " : "failed ") + err;
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  // The parent closed its write end, so read reaches end of file once the child has exited.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A crash in the child, rather than a clean failure, shows here as a status that is not a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end normally: " << status;
  // The error must name the thread that could not start and the total asked for.
  EXPECT_TRUE(report.starts_with("failed out of memory while starting counting thread ")) << report;
  EXPECT_TRUE(report.ends_with(" of 100000")) << report;
#endif
}

}  // namespace
