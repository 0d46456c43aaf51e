// The per-file encode pipeline in both modes: the ids and counts it hands
// over, how it cuts them into sink calls, its progress reports, and what it
// does when the sink refuses or the file breaks off.

#include "tokenize/file_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/compressed_fixtures.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "tokenize/parallel_encode.h"

namespace {

using namespace vornix::tokenize;
using namespace vornix::tokenize::detail;
using namespace vornix_test;

struct Outcome {
  bool ok = false;
  std::string err;
  PartResult result;
  std::vector<std::vector<uint32_t>> calls;  // every list the sink accepted or refused
  std::vector<uint64_t> reports;

  std::vector<uint32_t> accepted_ids(size_t refused_tail = 0) const {
    std::vector<uint32_t> all;
    for (size_t i = 0; i + refused_tail < calls.size(); ++i) {
      all.insert(all.end(), calls[i].begin(), calls[i].end());
    }
    return all;
  }
};

class FilePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_byte_tokenizer(tmp.file("tokenizer.json"), some_merges());
    encoder = load_encoder(tmp.file("tokenizer.json"));
    signature.eos_id = kEosId;
  }

  FileTask task_for(const std::string& path) {
    FileTask t;
    t.id = "https://user:secret@example.com/" + std::filesystem::path(path).filename().string();
    t.local_path = path;
    t.size = std::filesystem::file_size(path);
    return t;
  }

  // Runs the pipeline; the sink refuses call number `refuse_at` (from 0).
  Outcome run(const std::string& path, uint64_t threads, size_t refuse_at = SIZE_MAX) {
    Outcome o;
    const TokenSink sink = [&](const std::vector<uint32_t>& ids, std::string& err) {
      o.calls.push_back(ids);
      if (o.calls.size() - 1 == refuse_at) {
        err = "sink refused";
        return false;
      }
      return true;
    };
    const DocsProgress progress = [&](uint64_t docs) { o.reports.push_back(docs); };
    o.ok = process_file_to_shards(task_for(path), settings, encoder, signature, sink, threads,
                                  o.result, progress, o.err);
    return o;
  }

  TempDir tmp;
  TokenizerEncoder encoder;
  Args settings;
  PartSignature signature;
};

// Both modes: the in-file thread count.
class BothModes : public FilePipelineTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(BothModes, HandOverTheFramedIdsOfEveryKeptDocumentInOrder) {
  std::vector<std::string> texts = word_texts(3, 900);
  texts[10] = "";                    // ignored
  texts[11] = "abc";                 // skipped with min_chars 4
  texts[12] = std::string(30, 'x');  // cut to 25
  write_jsonl(tmp.file("in.jsonl"), texts);
  settings.min_chars = 4;
  settings.max_chars = 25;
  settings.encode_batch_size = 64;
  signature.bos_id = kBosId;
  const Outcome o = run(tmp.file("in.jsonl"), GetParam());
  ASSERT_TRUE(o.ok) << o.err;
  const std::vector<uint32_t> expected = expected_file_ids(encoder, texts, kBosId, kEosId, 4, 25);
  EXPECT_EQ(o.accepted_ids(), expected);
  uint64_t skipped = 0;
  for (const std::string& t : texts) skipped += !t.empty() && utf8_char_count(t) < 4 ? 1 : 0;
  EXPECT_EQ(o.result.skipped, skipped);
  EXPECT_EQ(o.result.docs, texts.size() - 1 - skipped);
  EXPECT_EQ(o.result.tokens, expected.size());
  EXPECT_FALSE(o.result.reused);
  uint64_t reported = 0;
  for (uint64_t r : o.reports) {
    EXPECT_GT(r, 0u);
    reported += r;
  }
  EXPECT_EQ(reported, o.result.docs);
  for (const auto& call : o.calls) {  // whole documents only
    ASSERT_FALSE(call.empty());
    EXPECT_EQ(call.front(), kBosId);
    EXPECT_EQ(call.back(), kEosId);
  }
}

TEST_P(BothModes, AFileWithoutKeptDocumentsMakesNoCall) {
  write_file(tmp.file("empty.jsonl"), "");
  Outcome o = run(tmp.file("empty.jsonl"), GetParam());
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_TRUE(o.calls.empty());
  EXPECT_TRUE(o.reports.empty());
  EXPECT_EQ(o.result.docs + o.result.skipped + o.result.tokens, 0u);

  write_jsonl(tmp.file("short.jsonl"), {"", "a", "bb", ""});
  settings.min_chars = 3;
  o = run(tmp.file("short.jsonl"), GetParam());
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_TRUE(o.calls.empty());
  EXPECT_EQ(o.result.skipped, 2u);
  EXPECT_EQ(o.result.docs, 0u);
}

TEST_P(BothModes, DocumentsWithoutIdsStillCount) {
  write_wordpiece_tokenizer(tmp.file("wordpiece.json"), {"a", "b"});
  encoder = load_encoder(tmp.file("wordpiece.json"));
  write_jsonl(tmp.file("in.jsonl"), {" ", "a", "\t\n", "b a"});
  signature.eos_id = -1;
  const Outcome o = run(tmp.file("in.jsonl"), GetParam());
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.result.docs, 4u);
  EXPECT_EQ(o.result.tokens, 3u);
  EXPECT_EQ(o.accepted_ids(), (std::vector<uint32_t>{1, 2, 1}));
}

TEST_P(BothModes, ASinkRefusalStopsTheHandOver) {
  write_jsonl(tmp.file("in.jsonl"), word_texts(5, 2000));
  settings.encode_batch_size = 10;
  settings.max_memory_mb = 4;  // single-thread calls of 262144 ids: the file needs several
  const size_t refuse_at = GetParam() <= 1 ? 0 : 3;
  const Outcome o = run(tmp.file("in.jsonl"), GetParam(), refuse_at);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.err, "sink refused");
  EXPECT_EQ(o.calls.size(), refuse_at + 1);  // nothing after the refusal
}

TEST_P(BothModes, AReadErrorInTheMiddleFailsWithTheReadersMessage) {
  // Random letters, so that gzip keeps most of their size: the cut falls
  // after several sink calls' worth of ids.
  std::vector<std::string> texts;
  uint32_t state = 1;
  for (int d = 0; d < 40; ++d) {
    std::string t(30000, 'a');
    for (char& c : t) c = static_cast<char>('a' + (state = state * 1103515245 + 12345) % 26);
    texts.push_back(t);
  }
  const std::string gz = tmp.file("in.jsonl.gz");
  write_compressed("gzip", gz, jsonl_text(texts));
  std::string bytes = read_file(gz);
  bytes.resize(bytes.size() * 3 / 4);
  write_file(gz, bytes);
  settings.max_memory_mb = 4;
  settings.max_chars = 0;
  settings.encode_batch_size = 2;
  const Outcome o = run(gz, GetParam());
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.err.find(gz), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("secret"), std::string::npos) << o.err;
  if (GetParam() <= 1) {
    EXPECT_GE(o.calls.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(InFileThreads, BothModes, ::testing::Values(0, 1, 2, 4),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "threads_" + std::to_string(info.param);
                         });

TEST_F(FilePipelineTest, SingleThreadModeHandsOverAtTheFlushThreshold) {
  write_jsonl(tmp.file("in.jsonl"), std::vector<std::string>(7, std::string(100000, 'a')));
  settings.max_chars = 0;
  signature.eos_id = -1;
  const Outcome o = run(tmp.file("in.jsonl"), 1);
  ASSERT_TRUE(o.ok) << o.err;
  ASSERT_EQ(o.calls.size(), 3u);  // 300,000 ids reach the 262,144 of the default threshold
  EXPECT_EQ(o.calls[0].size(), 300000u);
  EXPECT_EQ(o.calls[1].size(), 300000u);
  EXPECT_EQ(o.calls[2].size(), 100000u);
}

TEST_F(FilePipelineTest, ProgressComesInStepsOf128) {
  write_jsonl(tmp.file("in.jsonl"), word_texts(9, 300, 1, 3));
  const Outcome o = run(tmp.file("in.jsonl"), 1);
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.reports, (std::vector<uint64_t>{128, 128, 44}));
  EXPECT_EQ(o.calls.size(), 1u);  // fewer ids than the threshold: one call, at the end
}

TEST(StreamTargetBytes, CutsAFileIntoAboutFourBatchesPerThread) {
  EXPECT_EQ(derive_stream_target_bytes(0, 8), 4194304u);
  EXPECT_EQ(derive_stream_target_bytes(104857600, 2), 13107200u);
  EXPECT_EQ(derive_stream_target_bytes(524288000, 8), 16384000u);
  EXPECT_EQ(derive_stream_target_bytes(10737418240ULL, 64), 67108864u);
  EXPECT_EQ(derive_stream_target_bytes(1048576, 4), 4194304u);
  EXPECT_EQ(parallel_queue_bound(2), 8u);
  EXPECT_EQ(parallel_queue_bound(16), 64u);
}

TEST_F(FilePipelineTest, ParallelModeHandsOverOneBatchPerCall) {
  write_jsonl(tmp.file("in.jsonl"), word_texts(4, 1000, 1, 3));
  for (uint64_t batch : {0, 1}) {
    settings.encode_batch_size = batch;
    const Outcome o = run(tmp.file("in.jsonl"), 3);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.calls.size(), 1000u) << batch;
  }
  settings.encode_batch_size = 256;
  Outcome o = run(tmp.file("in.jsonl"), 3);
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.reports, (std::vector<uint64_t>{256, 256, 256, 232}));
  settings.encode_batch_size = 50;
  o = run(tmp.file("in.jsonl"), 3);
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.reports.size(), 7u);  // 150 after every third batch, 100 at the end
  EXPECT_EQ(o.reports.front(), 150u);
  EXPECT_EQ(o.reports.back(), 100u);
}

// The encode threads' timing must not change a single id: many small
// batches, caches emptied all the time, compared with the single-thread mode.
TEST_F(FilePipelineTest, ParallelModeGivesTheIdsOfTheSingleThreadMode) {
  write_jsonl(tmp.file("in.jsonl"), word_texts(8, 6000));
  settings.encode_batch_size = 7;
  settings.cache_max_entries = 3;
  signature.bos_id = kBosId;
  const Outcome single = run(tmp.file("in.jsonl"), 1);
  ASSERT_TRUE(single.ok) << single.err;
  for (uint64_t threads : {2, 5, 16}) {
    const Outcome parallel = run(tmp.file("in.jsonl"), threads);
    ASSERT_TRUE(parallel.ok) << parallel.err;
    EXPECT_EQ(parallel.accepted_ids(), single.accepted_ids()) << threads;
    EXPECT_EQ(parallel.result.docs, single.result.docs);
    EXPECT_EQ(parallel.result.tokens, single.result.tokens);
    EXPECT_EQ(parallel.result.skipped, single.result.skipped);
  }
}

// While the calling thread is held up in the sink, neither the queue nor the
// results waiting for their turn may grow past their bounds.
TEST_F(FilePipelineTest, ASlowSinkKeepsTheParallelModeBounded) {
  write_jsonl(tmp.file("in.jsonl"), word_texts(12, 400, 1, 4));
  settings.encode_batch_size = 1;
  const FileBudgets budgets = derive_file_budgets(settings);
  std::vector<uint32_t> ids;
  size_t calls = 0;
  const TokenSink slow_sink = [&](const std::vector<uint32_t>& list, std::string&) {
    if (calls++ % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ids.insert(ids.end(), list.begin(), list.end());
    return true;
  };
  PartResult result;
  std::string err;
  ParallelPeaks peaks;
  ASSERT_TRUE(encode_file_parallel(task_for(tmp.file("in.jsonl")), settings, encoder, signature,
                                   slow_sink, 2, budgets, result, nullptr, err, &peaks))
      << err;
  EXPECT_EQ(ids, expected_file_ids(encoder, word_texts(12, 400, 1, 4), -1, kEosId));
  EXPECT_LE(peaks.queued_batches, parallel_queue_bound(2));
  EXPECT_LE(peaks.waiting_results, parallel_queue_bound(2));
  EXPECT_GE(peaks.waiting_results, 2u);  // the encode threads did run ahead
}

}  // namespace
