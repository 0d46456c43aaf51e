// The training job driver: settled settings and caps, the banner, the
// failure lines of each step and the summary lines.

#include "train/train_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "base/folder_lock.h"
#include "support/train_run.h"
#include "tokenizer/tokenizer_encoder.h"
#include "train/chunk_file.h"
#include "train/chunk_names.h"
#include "train/train_banner.h"
#include "train/train_caps.h"
#include "train/trainer_dispatch.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::last_line;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;
using vornix::tokenize::TokenizerEncoder;

// The largest uint64_t, used to check that the caps saturate.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(TrainCaps, DerivedFromTheMemoryCap) {
  // Inputs are the memory cap in MB, threads, top_k and a preset pair cap; expected are the local
  // cap, the pair cap written back into the record, and the global cap.
  struct Case {
    uint64_t memory_mb, threads, top_k, pair_in;
    uint64_t local, pair, global;
  } cases[] = {
      {0, 8, 200000, 0, 200000, 0, 0},
      {1, 8, 200000, 0, 819, 100000, 6144},
      {1024, 16, 200000, 0, 200000, 13421772, 6291456},
      {8, 1, 200000, 0, 52428, 104857, 49152},
      {1, 6554, 200000, 0, 200000, 100000, 6144},  // share under 160 bytes: top_k stays
      {1, 8, 0, 0, 819, 100000, 6144},             // no top_k: the share alone
      {0, 1, 0, 0, 0, 0, 0},
      {64, 4, 200000, 5000, 104857, 5000, 393216},  // a set pair cap stays
      {kMax, 1, 200000, 0, 200000, kMax / 80, kMax},  // saturates, never wraps
  };
  // For 1 MB at 8 threads, 1048576 bytes / 8 is 131072 a thread, and / 160 gives 819, below top_k.
  // The pair cap stays at 100000 because 1048576 / 80 is only 13107. In every listed case the
  // global cap is 6144 per MB.
  for (const Case& c : cases) {
    Config config;
    config.max_memory_mb = c.memory_mb;
    config.threads = c.threads;
    config.top_k = c.top_k;
    config.pair_max_entries = c.pair_in;
    const TrainCaps caps = derive_train_caps(config);
    EXPECT_EQ(caps.local_cap, c.local) << c.memory_mb << " MB x " << c.threads;
    // derive_train_caps writes a pair cap into the record when it was 0 and a memory cap is set; a
    // preset cap stays, and no memory cap leaves 0.
    EXPECT_EQ(config.pair_max_entries, c.pair) << c.memory_mb << " MB x " << c.threads;
    EXPECT_EQ(caps.global_cap, c.global) << c.memory_mb << " MB x " << c.threads;
  }
}

TEST(TrainCaps, ThreadsAndBatchSizeSettled) {
  struct Case {
    uint64_t threads, expected;
  } cases[] = {{0, hardware_thread_count()}, {3, 3}};
  for (const Case& c : cases) {
    Config config;
    config.threads = c.threads;
    config.records_per_chunk = 0;
    settle_counting_settings(config);
    EXPECT_EQ(config.threads, c.expected);
    // records_per_chunk 0 becomes 1 here too.
    EXPECT_EQ(config.records_per_chunk, 1u);
  }
  // The hardware count is at least 1, so a settled thread count is never 0.
  EXPECT_GE(hardware_thread_count(), 1u);
}

TEST(TrainBanner, LinesInOrderCapsOnlyWhenSet) {
  Config config;
  config.threads = 8;
  config.chunk_dir = "out/";
  config.data_list = "list.txt";
  config.pair_max_entries = 100000;
  // Cap lines appear only for non-zero caps, and the pair line only when pair_max_entries is set;
  // with data_list set and no input entries the mode is "list".
  EXPECT_EQ(format_train_banner(config, 3, TrainCaps{819, 6144}),
            "Trainer: byte_bpe\nFiles: 3\nThreads: 8\nRecords/chunk: 5000\nChunk dir: out/\n"
            "Input mode: list\nStreaming prescan: off\nLocal count cap/chunk: 819\n"
            "Global count cap: 6144\nPair cap entries: 100000\n");
  config.input_entries = {"a.jsonl"};
  config.prescan_records = true;
  config.pair_max_entries = 0;
  config.trainer = TrainerKind::unigram;
  // Input entries give "python-list" even while data_list is still set.
  EXPECT_EQ(format_train_banner(config, 1, TrainCaps{0, 0}),
            "Trainer: unigram\nFiles: 1\nThreads: 8\nRecords/chunk: 5000\nChunk dir: out/\n"
            "Input mode: python-list\nStreaming prescan: on\n");
  config.input_entries.clear();
  config.data_list.clear();
  // With neither entries nor a list, the inputs come from the glob.
  EXPECT_NE(format_train_banner(config, 1, TrainCaps{}).find("Input mode: glob\n"), std::string::npos);
}

TEST(TrainJob, FailsBeforeCountingWithItsOneLine) {
  TrainFolder run;
  struct Case {
    const char* what;
    Config config;
    std::string line;
  };
  // Each case copies run.config and then changes its own copy, so each one fails for a single
  // reason.
  Case none{"no input setting", run.config, "DATA_PATH / DATA_LIST not set and no input was provided."};
  Case glob{"glob without match", run.config,
            "No files matched input settings: no file matches the glob pattern " +
                run.dir.file("nothing/*.jsonl")};
  glob.config.data_glob = run.dir.file("nothing/*.jsonl");
  Case folder{"a folder as input", run.config,
              "input is a folder, not a file (name its files or a glob pattern): " +
                  run.dir.path().string()};
  folder.config.input_entries = {run.dir.path().string()};
  Case missing{"missing input", run.config, "input does not exist: " + run.dir.file("absent.jsonl")};
  missing.config.input_entries = {run.dir.file("absent.jsonl")};
  Case no_folder{"empty chunk_dir", run.config, "chunk_dir is empty: set a folder for the chunk files"};
  no_folder.config.input_entries = {run.input("a.jsonl", {"hello"})};
  no_folder.config.chunk_dir = "";
  // Each case ends with exit code 1 and its one line, before the chunk folder is made.
  for (const Case& c : {none, glob, folder, missing, no_folder}) {
    const auto result = run_train_captured(c.config);
    EXPECT_EQ(result.rc, 1) << c.what;
    EXPECT_EQ(result.err, c.line + "\n") << c.what;  // nothing else is printed
    EXPECT_FALSE(fs::exists(run.config.chunk_dir)) << c.what;
  }
}

TEST(TrainJob, BannerThenSummaryOfAWholeRun) {
  TrainFolder run;
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there", "world of words"})};
  // threads 0 and records_per_chunk 0 are settled before the banner, which shows the hardware
  // count and 1 record a chunk.
  run.config.threads = 0;
  run.config.records_per_chunk = 0;
  run.config.max_memory_mb = 1;
  const auto result = run_train_captured(run.config);
  ASSERT_EQ(result.rc, 0) << result.err;
  const std::string threads = std::to_string(hardware_thread_count());
  // The local cap is the per-thread share of 1 MB at 160 bytes a word, capped by the default top_k
  // of 200000.
  const std::string local = std::to_string(std::min<uint64_t>(200000, 1048576 / hardware_thread_count() / 160));
  // The banner is everything printed before the first processing line.
  EXPECT_EQ(result.err.substr(0, result.err.find("\r[processing]")),
            "Trainer: byte_bpe\nFiles: 1\nThreads: " + threads + "\nRecords/chunk: 1\nChunk dir: " +
                run.config.chunk_dir + "\nInput mode: python-list\nStreaming prescan: off\n"
                "Local count cap/chunk: " + local + "\nGlobal count cap: 6144\nPair cap entries: 100000\n");
  EXPECT_NE(result.err.find("[processing] files 1/1 (100.0%) docs 3"), std::string::npos) << result.err;
  // One record a chunk over 3 documents gives 3 chunks with ids 0 to 2, so the file for id 2 must
  // exist.
  EXPECT_NE(result.err.find("[merging] chunks 3/3"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\nDocs: 3\nUnique words after chunk merge: 6\n"), std::string::npos)
      << result.err;
  // The run ends with the saved-file lines in this order.
  EXPECT_TRUE(result.err.ends_with("Saved tokenizer: " + run.config.output_json + "\nSaved vocab: " +
                                   run.config.output_vocab + "\nSaved merges: " +
                                   run.config.output_merges + "\n"))
      << result.err;
  EXPECT_TRUE(fs::is_regular_file(run.config.output_json));
  EXPECT_TRUE(fs::is_regular_file(chunk_path_for_id(run.config, 2)));
}

TEST(TrainJob, SavedLinesFollowTheTrainerAndSettings) {
  struct Case {
    TrainerKind trainer;
    bool write_vocab, write_merges;
    bool vocab_line, merges_line;
  } cases[] = {
      {TrainerKind::byte_bpe, false, true, false, true},
      {TrainerKind::bpe, true, true, true, true},
      {TrainerKind::bpe, true, false, true, false},
      {TrainerKind::wordpiece, true, true, true, false},
      {TrainerKind::unigram, true, true, true, false},
  };
  // A vocab line appears only when write_vocab is set; a merges line only for byte_bpe and bpe
  // with write_merges, and never for wordpiece or unigram.
  for (const Case& c : cases) {
    TrainFolder run;
    run.config.input_entries = {run.input("a.jsonl", {"low lower lowest", "new newer newest", "wide wider"})};
    run.config.trainer = c.trainer;
    run.config.write_vocab = c.write_vocab;
    run.config.write_merges = c.write_merges;
    run.config.threads = 2;
    // byte_bpe gets a larger size, since 100 is already below what it reaches, as the next test
    // shows.
    run.config.vocab_size = c.trainer == TrainerKind::byte_bpe ? 300 : 40;
    run.config.min_freq = 1;
    const auto result = run_train_captured(run.config);
    ASSERT_EQ(result.rc, 0) << trainer_kind_to_string(c.trainer) << "\n" << result.err;
    EXPECT_EQ(result.err.find("Saved vocab: ") != std::string::npos, c.vocab_line);
    EXPECT_EQ(result.err.find("Saved merges: ") != std::string::npos, c.merges_line);
    EXPECT_EQ(fs::exists(run.config.output_vocab), c.write_vocab);
  }
}

// No trainer goes below its alphabet and the special tokens: the tokenizer
// is written as trained, with a warning naming the size asked and the size
// the file holds; a size the trainer can keep to gets none.
TEST(TrainJob, AVocabularySizeBelowWhatTheTrainerReachesIsWarnedOf) {
  const struct {
    TrainerKind trainer;
    uint64_t vocab_size;
    bool warned;
  } cases[] = {
      {TrainerKind::byte_bpe, 0, true},   {TrainerKind::byte_bpe, 100, true},
      {TrainerKind::wordpiece, 10, true}, {TrainerKind::unigram, 10, true},
      {TrainerKind::bpe, 10, true},       {TrainerKind::byte_bpe, 300, false},
      {TrainerKind::wordpiece, 300, false},
  };
  for (const auto& c : cases) {
    TrainFolder run;
    run.config.input_entries = {run.input("a.jsonl", {"low lower lowest", "new newer newest", "wide wider"})};
    run.config.trainer = c.trainer;
    run.config.vocab_size = c.vocab_size;
    run.config.min_freq = 1;
    const std::string what = trainer_kind_to_string(c.trainer) + " " + std::to_string(c.vocab_size);
    const auto result = run_train_captured(run.config);
    ASSERT_EQ(result.rc, 0) << what << "\n" << result.err;
    TokenizerEncoder written;
    std::string err;
    ASSERT_TRUE(written.load(run.config.output_json, err)) << err;
    // A warning starts with the asked size and must end with the token count of the tokenizer
    // loaded back from disk.
    const size_t at = result.err.find("warning: vocab_size " + std::to_string(c.vocab_size) + " ");
    EXPECT_EQ(at != std::string::npos, c.warned) << what << "\n" << result.err;
    if (at == std::string::npos) continue;
    const std::string line = result.err.substr(at, result.err.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(" holds " + std::to_string(written.vocab_size()) + " tokens")) << line;
    EXPECT_NE(line.find(trainer_kind_to_string(c.trainer)), std::string::npos) << line;
  }
}

TEST(TrainJob, WhiteSpaceOnlyCorpusHasNoWordsToTrain) {
  TrainFolder run;
  run.config.input_entries = {run.input("blank.jsonl", {"   ", "\t\n", " "})};
  run.config.trainer = TrainerKind::wordpiece;
  run.config.threads = 2;
  const auto result = run_train_captured(run.config);
  // The blank documents are counted, but with no words the dispatch fails with the empty-counts
  // message.
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("\nDocs: 3\nUnique words after chunk merge: 0\nglobal counts are empty\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_regular_file(chunk_path_for_id(run.config, 0)));  // the chunks stay
  EXPECT_FALSE(fs::exists(run.config.output_json));
}

// A failure that stops a phase midway gets a line of its own, not the end of
// the phase's unfinished progress line.
TEST(TrainJob, PrescanFailureEndsTheScanningLineFirst) {
  TrainFolder run;
  const std::string cut = run.dir.file("b.jsonl.gz");
  // A short .gz file that the prescan fails to read after the first file has been scanned.
  vornix_test::write_file(cut, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18));
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello there"}), cut};
  run.config.prescan_records = true;
  run.config.progress_interval_ms = 0;  // a line for every step
  const auto result = run_train_captured(run.config);
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("[scanning] files 1/2"), std::string::npos) << result.err;
  // The last line names the failed file and is not a progress line, so the scanning line was ended
  // before it.
  EXPECT_NE(last_line(result.err).find(cut), std::string::npos) << result.err;
  EXPECT_EQ(last_line(result.err).find("[scanning]"), std::string::npos) << result.err;
}

TEST(TrainJob, SecondJobOnTheSameChunkFolderFailsAtOnce) {
  TrainFolder run;
  run.config.input_entries = {run.input("a.jsonl", {"hello world"})};
  fs::create_directories(run.config.chunk_dir);
  // A lock held here on the chunk folder makes the job's own acquire fail.
  FolderLock held;
  std::string err;
  ASSERT_TRUE(held.acquire(run.config.chunk_dir, err)) << err;
  const auto result = run_train_captured(run.config);
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("another job is already using this folder"), std::string::npos)
      << result.err;
  // The job stops before writing any chunk file or the manifest.
  EXPECT_FALSE(fs::exists(chunk_path_for_id(run.config, 0)));
  EXPECT_FALSE(fs::exists(chunk_manifest_path(run.config.chunk_dir)));
}

TEST(TrainJob, FailureLineIsHandedBack) {
  TrainFolder run;
  // failure starts as "stale" to show that run_train overwrites it.
  std::string failure = "stale";
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_train(run.config, failure), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure, "DATA_PATH / DATA_LIST not set and no input was provided.");
  run.config.input_entries = {run.input("a.jsonl", {"hello world", "hello"})};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_train(run.config, failure), 0);
  testing::internal::GetCapturedStderr();
  // A success resets it to empty.
  EXPECT_EQ(failure, "");
}

// A full disk (here a small file-size limit) names the system's reason.
TEST(TrainJob, AFullDiskSaysWhy) {
  TrainFolder run;
  std::vector<std::string> texts;
  uint64_t state = 7;
  // Twenty documents of 200 eight-letter words, each letter taken from a different 5-bit shift of
  // the stepped state.
  for (int doc = 0; doc < 20; ++doc) {
    std::string text;
    for (int w = 0; w < 200; ++w) {  // distinct words, so the chunk does not compress away
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      for (int c = 0; c < 8; ++c) text += static_cast<char>('a' + (state >> (8 + 5 * c)) % 26);
      text += ' ';
    }
    texts.push_back(text);
  }
  run.config.input_entries = {run.input("a.jsonl", texts)};
  run.config.trainer = TrainerKind::bpe;
  std::string failure;
  testing::internal::CaptureStderr();
  {
    // The limit holds only inside this block, so writing the first chunk beyond 4096 fails, and
    // the message carries the system's reason.
    const vornix_test::FileSizeLimit full(4096);
    EXPECT_EQ(run_train(run.config, failure), 1);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure, "failed to write chunk: " + chunk_path_for_id(run.config, 0) + ": File too large");
}

TEST(TrainerDispatch, EmptiesTheArtifactsFirst) {
  Config config;
  TrainArtifacts artifacts{{"old"}, {"o l"}, {1.0}, true};
  std::string err;
  // An empty table fails with its message, yet the artifacts passed in with old content are
  // cleared first.
  EXPECT_FALSE(train_from_global_counts(config, {}, artifacts, err));
  EXPECT_EQ(err, "global counts are empty");
  EXPECT_TRUE(artifacts.vocab.empty() && artifacts.merges.empty() && artifacts.scores.empty());
  EXPECT_FALSE(artifacts.has_merges);
  // A value outside the known kinds is an unsupported trainer.
  config.trainer = static_cast<TrainerKind>(9);
  EXPECT_FALSE(train_from_global_counts(config, {{"ab", 3}}, artifacts, err));
  EXPECT_EQ(err, "unsupported trainer type");
  config.trainer = TrainerKind::unigram;
  config.vocab_size = 20;
  // One word with count 1 is below the default min_freq of 2, so unigram has nothing left.
  EXPECT_FALSE(train_from_global_counts(config, {{"ab", 1}}, artifacts, err));
  EXPECT_EQ(err, "no words survived min_freq for unigram");
}

// The job drops the words a trainer passes over (below min_freq) and hands
// the table over to be freed early; neither may change what is trained.
TEST(TrainerDispatch, RareWordsAndHandingOverChangeNothing) {
  WordCounts full;
  for (int i = 0; i < 400; ++i) {
    // Because 97 and 13 share no factor, the 400 values of i give 400 distinct words, each set
    // once to 1 + i % 5; the 400 "once" words all stay at 1.
    full["w" + std::to_string(i % 97) + "x" + std::to_string(i % 13)] += 1 + i % 5;
    full["once" + std::to_string(i)] = 1;
  }
  WordCounts common;
  for (const auto& [word, count] : full) {
    // common holds what the default min_freq of 2 keeps.
    if (count >= 2) common.emplace(word, count);
  }
  for (TrainerKind trainer : {TrainerKind::byte_bpe, TrainerKind::bpe, TrainerKind::wordpiece,
                              TrainerKind::unigram}) {
    Config config;
    config.trainer = trainer;
    config.vocab_size = trainer == TrainerKind::byte_bpe ? 320 : 60;
    TrainArtifacts expected, handed_over, without_rare;
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(train_from_global_counts(config, full, expected, err)) << err;
    WordCounts copy = full;
    // The moved-in table is left empty, and its result must match the run on the untouched table.
    ASSERT_TRUE(train_from_global_counts(config, std::move(copy), handed_over, err)) << err;
    // Training without rare words is compared only for trainers whose least trained count equals
    // min_freq.
    const bool drops = least_count_trained(config) == config.min_freq;
    if (drops) {
      ASSERT_TRUE(train_from_global_counts(config, common, without_rare, err)) << err;
    }
    testing::internal::GetCapturedStderr();
    const std::string name = trainer_kind_to_string(trainer);
    EXPECT_TRUE(copy.empty()) << name;
    EXPECT_EQ(handed_over.vocab, expected.vocab) << name;
    EXPECT_EQ(handed_over.merges, expected.merges) << name;
    EXPECT_EQ(drops, trainer != TrainerKind::bpe) << name;  // its alphabet takes every word
    if (drops) {
      EXPECT_EQ(without_rare.vocab, expected.vocab) << name;
      EXPECT_EQ(without_rare.merges, expected.merges) << name;
      EXPECT_EQ(without_rare.scores, expected.scores) << name;
    }
  }
  Config unknown;
  unknown.trainer = static_cast<TrainerKind>(7);
  // An unknown trainer reports 0, so no word would be dropped for it.
  EXPECT_EQ(least_count_trained(unknown), 0u);
}

}  // namespace
