// The tokenization job end to end on small real files: the thread split,
// the settings it completes and checks, its output and banner, resume and
// the cases that must stop a resume without touching finished work.

#include "tokenize/run_tokenize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/folder_lock.h"
#include "support/loopback_server.h"
#include "support/shard_stream.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "tokenize/job_inputs.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix_test;

TEST(ThreadSplit, OneInputGetsTheThreadsInsideTheFile) {
  struct Case {
    uint64_t threads, tasks, hardware, file_threads, encode_threads;
  };
  const Case cases[] = {
      {4, 1, 8, 1, 4},  {4, 2, 8, 4, 1},  {8, 3, 2, 8, 1},  {1, 1, 8, 1, 1},
      {0, 1, 8, 1, 8},  {0, 5, 8, 8, 1},  {0, 1, 1, 1, 1},  {0, 5, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const detail::ThreadSplit s = detail::split_threads(c.threads, c.tasks, c.hardware);
    EXPECT_EQ(s.file_threads, c.file_threads) << c.threads << " " << c.tasks << " " << c.hardware;
    EXPECT_EQ(s.encode_threads, c.encode_threads) << c.threads << " " << c.tasks;
  }
}

TEST(InputSettings, TheEnvFileFillsOnlyWhatIsEmpty) {
  TempDir tmp;
  Args args;
  args.env_file = tmp.file(".env");
  InputSettings in;
  std::string err;
  // No ".env" and no settings: only entries may stand alone.
  EXPECT_FALSE(complete_input_settings(args, in, err));
  EXPECT_EQ(err,
            "DATA_PATH / DATA_LIST is missing. Set it in .env or pass --data-glob/--data-list.");
  args.input_entries = {"a.jsonl"};
  EXPECT_TRUE(complete_input_settings(args, in, err));
  EXPECT_EQ(input_mode(args, in), "python-list");

  write_file(args.env_file,
             "DATA_PATH=env/*.jsonl\nDATA_LIST=\nDATA_URL_LIST=https://h/list.txt\n");
  args.input_entries.clear();
  ASSERT_TRUE(complete_input_settings(args, in, err));
  EXPECT_EQ(in.data_glob, "env/*.jsonl");
  EXPECT_EQ(in.data_list, "https://h/list.txt");  // an empty DATA_LIST lets the URL list in
  EXPECT_EQ(input_mode(args, in), "list");
  args.data_glob = "mine/*.jsonl";
  args.data_list = "mine.txt";
  ASSERT_TRUE(complete_input_settings(args, in, err));
  EXPECT_EQ(in.data_glob, "mine/*.jsonl");
  EXPECT_EQ(in.data_list, "mine.txt");
}

// The ".env" lines the reader takes other than written are warned of with
// the file and line, also when the job then finds no input setting.
TEST(InputSettings, LinesOfTheEnvFileReadOtherThanWrittenAreWarnedOf) {
  TempDir tmp;
  Args args;
  args.env_file = tmp.file("job.env");
  write_file(args.env_file, "# inputs\nexport DATA_PATH=x.jsonl\nDATA_LIST=\"list.txt\nTRAINER=wordpeice\n");
  InputSettings in;
  std::string err;
  EXPECT_TRUE(complete_input_settings(args, in, err));  // the list, as read
  EXPECT_EQ(in.data_list, "\"list.txt");
  ASSERT_EQ(in.env_warnings.size(), 2u);  // the job reads no TRAINER
  EXPECT_TRUE(in.env_warnings[0].starts_with(args.env_file + ":2: ")) << in.env_warnings[0];
  EXPECT_NE(in.env_warnings[0].find("export DATA_PATH"), std::string::npos) << in.env_warnings[0];
  EXPECT_TRUE(in.env_warnings[1].starts_with(args.env_file + ":3: ")) << in.env_warnings[1];

  write_file(args.env_file, "export DATA_PATH=x.jsonl\n");
  EXPECT_FALSE(complete_input_settings(args, in, err));
  ASSERT_EQ(in.env_warnings.size(), 1u);
  EXPECT_TRUE(in.env_warnings[0].starts_with(args.env_file + ":1: ")) << in.env_warnings[0];
}

class RunTokenizeTest : public TokenizeJobTest {
 protected:
  // Writes input `name` with `texts` and returns its path.
  std::string input(const std::string& name, const std::vector<std::string>& texts) {
    const std::string path = tmp.file("in/" + name);
    write_jsonl(path, texts);
    inputs[path] = texts;
    return path;
  }

  // Every input's shard ids equal what the encoder makes of its texts.
  void expect_exact_output(int64_t bos_id = -1, int64_t eos_id = kEosId) {
    const auto per_input = ids_per_input(out, 2);
    ASSERT_EQ(per_input.size(), inputs.size());
    for (const auto& [path, texts] : inputs) {
      ASSERT_EQ(per_input.count(path), 1u) << path;
      EXPECT_EQ(per_input.at(path), expected_file_ids(encoder, texts, bos_id, eos_id)) << path;
    }
  }

  std::map<std::string, std::vector<std::string>> inputs;
};

TEST_F(RunTokenizeTest, SeveralInputsOnSeveralWorkersGiveEachFilesIdsOnce) {
  for (int i = 0; i < 7; ++i) {
    args.input_entries.push_back(input("f" + std::to_string(i) + ".jsonl", word_texts(i, 150 * i)));
  }
  args.threads = 3;
  args.max_tokens_per_shard = 5000;
  args.max_memory_mb = 1;  // tiny runs: most files spill before their commit
  const JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  expect_exact_output();
  EXPECT_NE(run.log.find("Threads(file-level): 3\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Threads(in-file encode)"), std::string::npos) << run.log;

  // "meta.json" agrees with the shards, every shard but the last is full.
  const std::string meta = read_file(out + "/meta.json");
  const auto names = shard_names(out + "/shards");
  uint64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint64_t n = fs::file_size(out + "/shards/" + names[i]) / 2;
    total += n;
    if (i + 1 < names.size()) {
      EXPECT_EQ(n, 5000u);
    }
    const std::string listed =
        "{\"file\": \"" + names[i] + "\", \"num_tokens\": " + std::to_string(n) + "}";
    EXPECT_NE(meta.find(listed), std::string::npos) << meta;
  }
  EXPECT_GT(names.size(), 2u);
  EXPECT_NE(meta.find("\"total_tokens\": " + std::to_string(total) + ",\n"), std::string::npos);
  EXPECT_NE(run.log.find("done. docs="), std::string::npos);
  EXPECT_NE(run.log.find("reused_files=0/7\n"), std::string::npos);
}

TEST_F(RunTokenizeTest, OneInputIsEncodedInsideTheFileByAllThreads) {
  args.input_entries = {input("big.jsonl", word_texts(1, 3000))};
  args.threads = 4;
  args.encode_batch_size = 16;
  args.bos_token = "<s>";
  const JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  expect_exact_output(kBosId, kEosId);
  EXPECT_NE(run.log.find("Threads(file-level): 1\nThreads(in-file encode): 4\n"), std::string::npos)
      << run.log;
}

TEST_F(RunTokenizeTest, FramingIdsFollowTheSettings) {
  args.input_entries = {input("a.jsonl", word_texts(2, 30))};
  args.eos_token = "";  // add_eos on, but no token: no id and no error
  JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("Append EOS per doc: on\n"), std::string::npos);
  expect_exact_output(-1, -1);

  args.add_eos = false;
  args.eos_token = "<missing>";  // not looked up with add_eos off
  args.resume = false;
  run = run_job(args);
  EXPECT_EQ(run.code, 0) << run.log;

  args.bos_token = "<missing-bos>";  // looked up whatever add_eos says
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "bos token not found in tokenizer: <missing-bos>\n");
  args.bos_token = "";
  args.add_eos = true;
  run = run_job(args);
  EXPECT_EQ(run.log, "eos token not found in tokenizer: <missing>\n");
}

// 65536 entries still fit 16 bits (ids 0 to 65535); one more does not.
TEST_F(RunTokenizeTest, TheElementWidthFollowsTheLargestId) {
  args.input_entries = {input("a.jsonl", {"t0 t1 t65533", "t65534", "t65535"})};
  args.eos_token = "[UNK]";
  for (const size_t entries : {65536, 65537}) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i + 1 < entries; ++i) tokens.push_back("t" + std::to_string(i));
    write_wordpiece_tokenizer(tokenizer, tokens);
    args.resume = false;
    const JobRun run = run_job(args);
    ASSERT_EQ(run.code, 0) << run.log;
    const bool wide = entries == 65537;
    EXPECT_NE(run.log.find(std::string("(dtype=") + (wide ? "uint32" : "uint16") + ")"),
              std::string::npos)
        << run.log;
    const std::vector<uint32_t> expected =
        wide ? std::vector<uint32_t>{1, 2, 65534, 0, 65535, 0, 65536, 0}
             : std::vector<uint32_t>{1, 2, 65534, 0, 65535, 0, 0, 0};  // t65535 is unknown
    EXPECT_EQ(shard_stream(out + "/shards", wide ? 4 : 2), expected);
  }
}

TEST_F(RunTokenizeTest, AResumeReusesEveryUnchangedInput) {
  args.input_entries = {input("a.jsonl", word_texts(3, 200)), input("b.jsonl", word_texts(4, 10))};
  args.threads = 2;
  ASSERT_EQ(run_job(args).code, 0);
  const std::string shards_before = read_file(out + "/shards/train_000000.bin");
  const JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("Resume completed files: 2\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("reused_files=2/2\n"), std::string::npos) << run.log;
  EXPECT_EQ(read_file(out + "/shards/train_000000.bin"), shards_before);
  EXPECT_NE(read_file(out + "/meta.json").find("\"num_reused_files\": 2,"), std::string::npos);
  expect_exact_output();

  // A new input is added to the finished corpus.
  args.input_entries.push_back(input("c.jsonl", word_texts(5, 50)));
  ASSERT_EQ(run_job(args).code, 0);
  expect_exact_output();
}

// A touched tokenizer, a changed input, an input gone from the list, and
// another job on the folder: each stops before anything is changed.
TEST_F(RunTokenizeTest, WhatStopsAResumeDeletesNothing) {
  args.input_entries = {input("a.jsonl", word_texts(3, 200)), input("b.jsonl", word_texts(4, 80))};
  ASSERT_EQ(run_job(args).code, 0);
  const auto finished = snapshot(out);

  fs::last_write_time(tokenizer, fs::last_write_time(tokenizer) + std::chrono::seconds(5));
  JobRun run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.log.find("completion list was written with other settings: tokenizer_fingerprint"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(snapshot(out), finished);
  fs::last_write_time(tokenizer, fs::last_write_time(tokenizer) - std::chrono::seconds(5));

  const std::string b = args.input_entries[1];
  fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(5));
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log.rfind("input changed since it was tokenized", 0), 0u) << run.log;
  EXPECT_EQ(snapshot(out), finished);
  fs::last_write_time(b, fs::last_write_time(b) - std::chrono::seconds(5));

  args.input_entries.pop_back();
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "input recorded in the completion list is no longer among the inputs (its ids "
                     "are in the shards); a run without resume starts afresh: " + b + "\n");
  EXPECT_EQ(snapshot(out), finished);

  {
    FolderLock other;
    std::string err;
    ASSERT_TRUE(other.acquire(out, err)) << err;
    run = run_job(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.log.find("another job is already using this folder"), std::string::npos)
        << run.log;
  }
  EXPECT_EQ(snapshot(out), finished);

  // Without resume the run starts afresh.
  args.resume = false;
  run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  inputs.erase(b);
  expect_exact_output();
}

// A completion list that names one input on two lines (an edited or
// damaged list) would have the resume tokenize the input it no longer
// names and end in a token count mismatch, after removing "meta.json" and
// changing the shards: refused before any byte of the folder changes, at
// this run and every later one.
TEST_F(RunTokenizeTest, AListNamingAnInputTwiceStopsTheResumeAndChangesNothing) {
  args.input_entries = {input("a.jsonl", word_texts(3, 60)), input("b.jsonl", word_texts(4, 40)),
                        input("c.jsonl", word_texts(5, 50))};
  args.max_tokens_per_shard = 700;
  ASSERT_EQ(run_job(args).code, 0);
  const std::string list = out + "/cache/completed.list";
  const std::string whole = read_file(list);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < whole.size();) {
    const size_t end = whole.find('\n', pos);
    lines.push_back(whole.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);  // signature, comment, a record per input
  auto id_of = [](const std::string& line) {
    std::string id;
    CompletionRecord record;
    EXPECT_TRUE(parse_completion_record(line, id, record)) << line;
    return id;
  };
  auto renamed = [](const std::string& line, const std::string& id) {
    return quote_completion_id(id) + line.substr(line.find('\t'));
  };
  struct Case {
    std::string what;
    std::vector<std::string> records;
    std::string repeated;
  };
  const std::vector<Case> cases = {
      {"line 3 renamed to the input of line 4",
       {renamed(lines[2], id_of(lines[3])), lines[3], lines[4]}, id_of(lines[3])},
      {"line 3 copied to the end", {lines[2], lines[3], lines[4], lines[2]}, id_of(lines[2])},
      {"line 5 renamed to the file URL of the input of line 3",
       {lines[2], lines[3], renamed(lines[4], "file://" + id_of(lines[2]))},
       "file://" + id_of(lines[2])},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string damaged = lines[0] + "\n" + lines[1] + "\n";
    for (const std::string& r : k.records) damaged += r + "\n";
    write_file(list, damaged);
    const auto before = snapshot(out);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const JobRun run = run_job(args);
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.log, "completion list names one input on two lines: " + k.repeated +
                             "; a run without resume starts afresh: " + list + "\n");
      EXPECT_EQ(snapshot(out), before);
    }
  }
  write_file(list, whole);
  const JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("reused_files=3/3\n"), std::string::npos) << run.log;
  expect_exact_output();
}

TEST_F(RunTokenizeTest, TheFirstFailureStopsFurtherFilesAndTheRestFinish) {
  // One worker takes the large file while the other fails at once.
  args.input_entries = {input("large.jsonl", word_texts(6, 40000))};
  const std::string bad = tmp.file("in/bad.parquet");
  write_file(bad, "not a parquet file");
  args.input_entries.push_back(bad);
  for (int i = 0; i < 4; ++i) {
    args.input_entries.push_back(input("later" + std::to_string(i) + ".jsonl", {"x"}));
  }
  args.threads = 2;
  const JobRun run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.log.find(bad), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("done."), std::string::npos);
  // The large file finished and is recorded; nothing after the failure was taken.
  const auto per_input = ids_per_input(out, 2);
  ASSERT_EQ(per_input.size(), 1u) << run.log;
  EXPECT_EQ(per_input.begin()->first, args.input_entries[0]);
  EXPECT_FALSE(fs::exists(out + "/meta.json"));
}

TEST_F(RunTokenizeTest, PrescanCountsTheDocumentsThatAreKept) {
  args.input_entries = {input("a.jsonl", {"a", "", "bbbb", "cc"}), input("b.jsonl", {"dddd"})};
  args.prescan_records = true;
  args.min_chars = 2;
  JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("Prescan docs: on\n"), std::string::npos);
  EXPECT_NE(run.log.find("Total docs (estimated): 3\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[scanning] files 2/2"), std::string::npos) << run.log;

  args.min_chars = 10;  // nothing kept: no estimate line
  args.resume = false;
  run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_EQ(run.log.find("Total docs (estimated)"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("done. docs=0 skipped=4 total_tokens=0\n"), std::string::npos) << run.log;

  const std::string bad = tmp.file("in/bad.parquet");
  write_file(bad, "PAR1");
  args.input_entries.push_back(bad);
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.log.find(bad), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Files: "), std::string::npos);  // stopped before the banner
}

// Inputs whose records all lack the text field fail the job, as they fail
// training, naming the field, on one worker or several and on the rerun
// that finds their completion records; a corpus of empty texts and one that
// min_chars skips whole still finish with no document.
TEST_F(RunTokenizeTest, RecordsWithoutTheTextFieldFailTheJob) {
  const std::string a = tmp.file("in/a.jsonl");
  write_file(a, "{\"content\": \"one\"}\n{\"content\": \"two\"}\n");
  const std::string b = tmp.file("in/b.jsonl");
  write_file(b, "{\"content\": \"three\"}\n");
  const std::string want = "no text records found from inputs: no record has the text field "
                           "\"text\" (3 records without it, the first in " + a + ")\n";
  for (const uint64_t threads : {1, 2}) {
    args.input_entries = {a, b};
    args.threads = threads;
    args.resume = false;
    JobRun run = run_job(args);
    EXPECT_EQ(run.code, 1) << run.log;
    EXPECT_TRUE(run.log.ends_with(want)) << run.log;
    EXPECT_FALSE(fs::exists(out + "/meta.json"));
    args.resume = true;
    run = run_job(args);
    EXPECT_EQ(run.code, 1) << run.log;
    EXPECT_NE(run.log.find("Resume completed files: 2\n"), std::string::npos) << run.log;
    EXPECT_TRUE(run.log.ends_with(want)) << run.log;
  }
  args.resume = false;
  args.threads = 1;
  args.input_entries = {input("empty.jsonl", {"", ""})};
  JobRun run = run_job(args);
  EXPECT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("done. docs=0 skipped=0 "), std::string::npos) << run.log;
}

// A password in an input URL reaches neither the job's lines nor any file
// of the output folder, also when the input breaks.
TEST_F(RunTokenizeTest, CredentialsInAnInputUrlAreShownNowhere) {
  const std::vector<std::string> texts = word_texts(11, 40);
  HttpServer server;
  server.server.Get("/data/a.jsonl", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(jsonl_text(texts), "application/json");
  });
  server.server.Get("/data/b.jsonl.gz", [](const httplib::Request&, httplib::Response& res) {
    // A gzip header, then bytes that are no deflate stream.
    res.set_content(std::string("\x1f\x8b\x08", 3) + std::string(1, '\0') + "broken",
                    "application/gzip");
  });
  server.start();
  const std::string secret_url = "http://alice:s3cret@127.0.0.1:" + std::to_string(server.port);
  args.input_entries = {secret_url + "/data/a.jsonl"};
  JobRun run = run_job(args);
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_EQ(ids_per_input(out, 2).at(server.url("http", "/data/a.jsonl")),
            expected_file_ids(encoder, texts, -1, kEosId));

  args.input_entries.push_back(secret_url + "/data/b.jsonl.gz");
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log.find("s3cret"), std::string::npos) << run.log;
  for (const auto& [name, bytes] : snapshot(out)) {
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << name;
  }
}

TEST_F(RunTokenizeTest, SettingsThatCannotRunStopBeforeAnythingIsWritten) {
  args.input_entries = {input("a.jsonl", {"x"})};
  args.max_tokens_per_shard = 0;
  JobRun run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "max_tokens_per_shard must be at least 1: 0\n");
  EXPECT_FALSE(fs::exists(out));

  args.max_tokens_per_shard = 10;
  args.input_entries.clear();
  args.data_glob = tmp.file("nothing/*.jsonl");
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "No files matched input settings: no file matches the glob pattern " +
                         args.data_glob + "\n");

  args.tokenizer_path = tmp.file("absent.json");
  run = run_job(args);
  EXPECT_EQ(run.log, "failed to read tokenizer file: " + args.tokenizer_path + "\n");

  // A file that was read but holds nothing says so.
  args.tokenizer_path = tmp.file("empty.json");
  write_file(args.tokenizer_path, "");
  run = run_job(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.log, "tokenizer file is empty: " + args.tokenizer_path + "\n");
}

// A full disk (here a small file-size limit) names the system's reason.
TEST_F(RunTokenizeTest, AFullDiskSaysWhy) {
  args.input_entries = {input("a.jsonl", word_texts(5, 200))};
  args.threads = 1;
  JobRun run;
  {
    const FileSizeLimit full(4096);
    run = run_job(args);
  }
  EXPECT_EQ(run.code, 1);
  const std::string shard = (fs::path(out) / "shards" / "train_000000.bin").string();
  EXPECT_NE(run.log.find("failed to write shard: " + shard + ": File too large\n"),
            std::string::npos)
      << run.log;
}

}  // namespace
