#pragma once
// A small tokenization job for tests of the run state: made-up input files
// whose "encoding" is a fixed id list each, run through the real resume
// preparation, FileRun, ShardWriter::commit_run, completion records and
// "meta.json", with any number of file workers. Hooks let a test stop the
// process at chosen points.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/shard_stream.h"
#include "support/test_files.h"
#include "tokenize/args.h"
#include "tokenize/completion_list.h"
#include "tokenize/file_run.h"
#include "tokenize/meta_json.h"
#include "tokenize/output_layout.h"
#include "tokenize/resume_state.h"
#include "tokenize/shard_writer.h"

namespace vornix_test {

struct MiniFile {
  std::string id;
  std::vector<uint32_t> ids;  // what the file encodes to
  uint64_t size = 0;
  int64_t mtime = 0;
};

enum class MiniPoint { kMidRun, kBeforeRecord, kAfterRecord, kBeforeMeta };

struct MiniJobOptions {
  bool resume = true;
  std::string signature = "tokenizer_fingerprint=t|1|1;text_field=text;min_chars=1;"
                          "max_chars=20000;bos_id=-1;eos_id=0;dtype_bytes=2";
  uint32_t dtype_bytes = 2;
  uint64_t file_workers = 1;
  bool direct = false;          // one FileRun on the writer (file_workers must be 1)
  uint64_t memory_bytes = 64;   // budget of a buffered FileRun before it spills
  uint64_t max_tokens_per_shard = 50;
  size_t append_ids = 7;        // ids per sink call
  // Called at each point with the file's index; may end the process.
  std::function<void(uint64_t file, MiniPoint point)> hook;
};

// Ids of `file`, distinct per file and position, below 65536.
inline std::vector<uint32_t> mini_ids(uint32_t file, uint32_t count) {
  std::vector<uint32_t> ids;
  for (uint32_t j = 0; j < count; ++j) ids.push_back((file * 7919 + j * 31) % 65000 + 1);
  return ids;
}

inline std::vector<MiniFile> mini_files(const std::vector<uint32_t>& counts) {
  std::vector<MiniFile> files;
  for (uint32_t i = 0; i < counts.size(); ++i) {
    files.push_back({"in/file_" + std::to_string(i) + ".jsonl", mini_ids(i, counts[i]),
                     counts[i] * 3 + 1, 1000 + static_cast<int64_t>(i)});
  }
  return files;
}

inline std::vector<vornix::tokenize::FileTask> mini_tasks(const std::vector<MiniFile>& files) {
  std::vector<vornix::tokenize::FileTask> tasks;
  for (uint64_t i = 0; i < files.size(); ++i) {
    vornix::tokenize::FileTask t;
    t.index = i;
    t.id = files[i].id;
    t.local_path = files[i].id;
    t.key = files[i].id;
    t.size = files[i].size;
    t.mtime = files[i].mtime;
    tasks.push_back(t);
  }
  return tasks;
}

// Runs the job over `files` into `out_dir`; false with the first failure.
inline bool run_mini_job(const std::string& out_dir, const std::vector<MiniFile>& files,
                         const MiniJobOptions& opt, std::string& err) {
  using namespace vornix::tokenize;
  const OutputPaths paths = make_output_paths(out_dir);
  std::filesystem::create_directories(paths.cache_dir);
  std::filesystem::create_directories(paths.shard_dir);
  const std::vector<FileTask> tasks = mini_tasks(files);
  ShardWriter writer(paths.shard_dir, opt.dtype_bytes, opt.max_tokens_per_shard);
  ResumeState state;
  if (!prepare_run_output(paths, opt.signature, opt.resume, tasks, writer, state, err)) return false;

  std::vector<PartResult> results(tasks.size());
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::mutex list_mutex;
  const std::string list_path = paths.completed_list.string();
  auto hook = [&](uint64_t i, MiniPoint p) {
    if (opt.hook) opt.hook(i, p);
  };
  auto worker = [&] {
    FileRun direct_run(writer);
    FileRun buffered_run(opt.dtype_bytes, opt.memory_bytes, state.cache);
    FileRun& run = opt.direct ? direct_run : buffered_run;
    while (!failed.load()) {
      const uint64_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      PartResult result;
      if (opt.resume && detail::completion_is_reusable(tasks[i], state.completions, result)) {
        results[i] = result;
        continue;
      }
      std::string e;
      const std::vector<uint32_t>& ids = files[i].ids;
      bool ok = true;
      for (size_t at = 0; ok && at < ids.size(); at += opt.append_ids) {
        if (at >= ids.size() / 2 && at < ids.size() / 2 + opt.append_ids) hook(i, MiniPoint::kMidRun);
        const size_t end = std::min(ids.size(), at + opt.append_ids);
        ok = run.append(std::vector<uint32_t>(ids.begin() + at, ids.begin() + end), e);
      }
      result.docs = 1;
      result.tokens = ids.size();
      ok = ok && writer.commit_run(run, [&](std::string& record_err) {
        hook(i, MiniPoint::kBeforeRecord);
        if (!detail::append_completion_record(state.cache, list_path, tasks[i], result, list_mutex,
                                              record_err)) {
          return false;
        }
        hook(i, MiniPoint::kAfterRecord);
        return true;
      }, e);
      if (!ok) {
        run.discard();
        failed = true;
        std::lock_guard<std::mutex> lock(error_mutex);
        if (err.empty()) err = e;
        return;
      }
      results[i] = result;
    }
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < opt.file_workers; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) return false;

  std::vector<ShardInfo> shards;
  uint64_t total = 0;
  if (!writer.finalize(shards, total, err)) return false;
  uint64_t tokens = 0;
  uint64_t reused = 0;
  for (const PartResult& r : results) {
    tokens += r.tokens;
    reused += r.reused ? 1 : 0;
  }
  if (tokens != total) {
    err = "token count mismatch: expected " + std::to_string(tokens) + ", got " +
          std::to_string(total);
    return false;
  }
  hook(0, MiniPoint::kBeforeMeta);
  std::vector<std::string> ids;
  for (const MiniFile& f : files) ids.push_back(f.id);
  Args args;
  args.max_tokens_per_shard = opt.max_tokens_per_shard;
  return write_meta_json(paths.meta_json.string(), args, "", "", ids, 65000,
                         shard_dtype_name(opt.dtype_bytes), 0, -1, files.size(), 0, total, shards,
                         reused, err);
}

// The ids of the files that the completion list records, in its order.
// Fails the test when a record names an unknown file or one twice.
inline std::vector<uint32_t> recorded_stream(const std::string& out_dir,
                                             const std::vector<MiniFile>& files,
                                             size_t* recorded_files = nullptr) {
  std::map<std::string, const MiniFile*> by_id;
  for (const MiniFile& f : files) by_id[f.id] = &f;
  std::vector<uint32_t> stream;
  std::map<std::string, int> seen;
  const std::string text =
      read_file(vornix::tokenize::make_output_paths(out_dir).completed_list.string());
  size_t pos = text.find('\n', text.find('\n') + 1) + 1;  // after the two header lines
  size_t count = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a torn line records nothing
    std::string id;
    vornix::tokenize::CompletionRecord record;
    if (vornix::tokenize::parse_completion_record(text.substr(pos, end - pos), id, record)) {
      const auto it = by_id.find(id);
      EXPECT_TRUE(it != by_id.end()) << "unknown record " << id;
      EXPECT_EQ(++seen[id], 1) << "recorded twice: " << id;
      if (it != by_id.end()) {
        EXPECT_EQ(record.tokens, it->second->ids.size()) << id;
        stream.insert(stream.end(), it->second->ids.begin(), it->second->ids.end());
      }
      ++count;
    }
    pos = end + 1;
  }
  if (recorded_files != nullptr) *recorded_files = count;
  return stream;
}

}  // namespace vornix_test
