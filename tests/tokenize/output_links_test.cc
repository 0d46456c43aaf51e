// Whoever can write into an output folder must not be able to make the
// next tokenization run write anywhere else: a symbolic link in place of a
// name the run keeps there (its folders, shards, completion list,
// "meta.json", their temporaries, the download cache) stops the run with a
// message naming it, and the link's target stays as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "input/input_entry.h"
#include "input/remote_cache.h"
#include "support/loopback_server.h"
#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix_test;

std::string bytes_or_absent(const std::string& path) {
  return fs::exists(path) ? read_file(path) : "(absent)";
}

std::string last_line_of(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

constexpr const char* kVictimBytes = "{\"text\": \"the victim's own bytes\"}\n";

struct Placement {
  std::string what;
  bool after_a_run;  // the link goes into the folder of a finished run
  bool resume;
  bool web_input;
  std::string name;  // inside out_dir
  bool folder;
  std::string message;
};

class OutputLinks : public TokenizeJobTest {};

TEST_F(OutputLinks, EveryLinkedNameStopsTheRunAndNothingIsWrittenThrough) {
  HttpServer http;
  http.server.Get("/web.jsonl", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"text\": \"from the web\"}\n", "application/octet-stream");
  });
  http.start();
  const std::string web_url = http.url("http", "/web.jsonl");
  const std::string cache_name = remote_cache_file_name(normalize_input_id(web_url), ".jsonl");
  const std::string input = tmp.file("in/a.jsonl");
  write_jsonl(input, {"the rain in north", "and then"});

  const std::string file_link = "symbolic link in place of a job file, not followed: ";
  const std::string folder_link = "symbolic link in place of a job folder, not followed: ";
  const std::vector<Placement> placements = {
      {"shard folder, new output", false, true, false, "shards", true, folder_link},
      {"shard folder, fresh run", true, false, false, "shards", true, folder_link},
      {"cache folder", false, true, false, "cache", true, folder_link},
      {"cache folder of a finished run", true, true, false, "cache", true, folder_link},
      {"completion list, new output", false, true, false, "cache/completed.list", false, file_link},
      {"completion list on resume", true, true, false, "cache/completed.list", false, file_link},
      {"meta.json", true, true, false, "meta.json", false, file_link},
      {"last shard on resume", true, true, false, "shards/train_000000.bin", false, file_link},
      {"shard, fresh run", true, false, false, "shards/train_000000.bin", false, file_link},
      {"shard at a new index", true, true, false, "shards/train_000001.bin", false, file_link},
      {"temporary of meta.json", true, true, false, "meta.json.1.0.tmp", false, file_link},
      {"temporary of the completion list", false, true, false, "cache/completed.list.1.0.tmp",
       false, file_link},
      {"download cache", false, true, true, "cache/remote_inputs", true, folder_link},
      {"cached download", true, true, true, "cache/remote_inputs/" + cache_name, false,
       "remote cache file is a symbolic link, not followed: "},
  };
  int n = 0;
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.what);
    args.out_dir = tmp.file("out_" + std::to_string(n++));
    args.input_entries = {input};
    if (p.web_input) args.input_entries.push_back(web_url);
    args.resume = true;
    if (p.after_a_run) {
      const JobRun first = run_job(args);
      ASSERT_EQ(first.code, 0) << first.log;
    }
    const std::string victim = tmp.file("victim.jsonl");
    const std::string victim_dir = tmp.file("victim_dir");
    fs::remove_all(victim_dir);
    write_file(victim, kVictimBytes);
    write_file(victim_dir + "/kept.txt", kVictimBytes);
    const fs::path link = fs::path(args.out_dir) / p.name;
    fs::create_directories(link.parent_path());
    fs::remove_all(link);
    if (p.folder) {
      fs::create_directory_symlink(victim_dir, link);
    } else {
      fs::create_symlink(victim, link);
    }
    const std::string meta = args.out_dir + "/meta.json";
    const std::string meta_before = bytes_or_absent(meta);

    args.resume = p.resume;
    const JobRun result = run_job(args);
    EXPECT_EQ(result.code, 1) << result.log;
    EXPECT_EQ(last_line_of(result.log), p.message + link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(victim), kVictimBytes);
    EXPECT_EQ(snapshot(victim_dir), (std::map<std::string, std::string>{{"kept.txt", kVictimBytes}}));
    if (p.name != "meta.json") {
      EXPECT_EQ(bytes_or_absent(meta), meta_before);
    }
  }
}

}  // namespace
