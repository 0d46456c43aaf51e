#include "tokenize/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_line.h"
#include "support/test_files.h"

namespace {

using vornix::tokenize::Args;
using vornix::tokenize::expand_data_files;
using vornix::tokenize::parse_args;
using vornix::tokenize::parse_size_arg;
using vornix::tokenize::print_usage;
using vornix_test::CommandLine;

// Every member of an Args as text, to compare whole records.
std::string args_text(const Args& a) {
  std::ostringstream out;
  out << a.env_file << '|' << a.data_glob << '|' << a.data_list << '|' << a.input_entries.size()
      << '|' << a.text_field << '|' << a.tokenizer_path << '|' << a.out_dir << '|'
      << a.max_tokens_per_shard << '|' << a.encode_batch_size << '|' << a.min_chars << '|'
      << a.max_chars << '|' << a.max_docs << '|' << a.add_eos << '|' << a.eos_token << '|'
      << a.bos_token << '|' << a.progress_every << '|' << a.threads << '|'
      << a.cache_max_entries << '|' << a.max_memory_mb << '|' << a.prescan_records << '|'
      << a.resume;
  return out.str();
}

struct Outcome {
  bool ok = false;
  bool help = false;
  std::string stderr_text;
  Args args;
};

Outcome parse(const std::vector<std::string>& argv, const Args& start = Args()) {
  const CommandLine line(argv);
  Outcome out;
  out.args = start;
  testing::internal::CaptureStderr();
  out.ok = parse_args(line.argc(), line.argv(), out.args, out.help);
  out.stderr_text = testing::internal::GetCapturedStderr();
  return out;
}

std::string usage_text() {
  testing::internal::CaptureStderr();
  print_usage();
  return testing::internal::GetCapturedStderr();
}

TEST(TokenizeArgs, TextOptions) {
  const struct {
    const char* option;
    std::string Args::*member;
  } options[] = {
      {"--env-file", &Args::env_file},     {"--data-glob", &Args::data_glob},
      {"--data-list", &Args::data_list},   {"--text-field", &Args::text_field},
      {"--tokenizer", &Args::tokenizer_path}, {"--out-dir", &Args::out_dir},
      {"--eos-token", &Args::eos_token},   {"--bos-token", &Args::bos_token},
  };
  for (const auto& o : options) {
    for (const std::string value : {"a value", "", "--", "--help"}) {
      const Outcome r = parse({o.option, value});
      EXPECT_TRUE(r.ok) << o.option << " " << value;
      EXPECT_EQ(r.stderr_text, "");
      Args want;
      want.*o.member = value;
      EXPECT_EQ(args_text(r.args), args_text(want)) << o.option;
    }
    const Outcome missing = parse({o.option});
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.help);
    EXPECT_EQ(missing.stderr_text, std::string("Missing value for ") + o.option + "\n");
    EXPECT_EQ(args_text(missing.args), args_text(Args()));
  }
}

// The program's command line: a settings file named by --env-file must
// open, the default one may be absent, and help is still help.
TEST(TokenizeArgs, TheProgramRefusesANamedEnvFileThatDoesNotOpen) {
  vornix_test::TempDir dir;
  const std::string absent = dir.file("nope.env");
  const std::string present = dir.file("tokenize.env");
  const std::string folder = dir.path().string();
  vornix_test::write_file(present, "DATA_PATH=a.jsonl\n");
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    bool help;
    std::string printed;
  } cases[] = {
      {{"--env-file", absent}, false, false, "failed to open env file: " + absent + "\n"},
      {{"--env-file", folder}, false, false, "failed to open env file: " + folder + "\n"},
      {{"--env-file", present}, true, false, ""},
      {{"--threads", "2"}, true, false, ""},  // the default ".env", absent here
      {{"--env-file", absent, "--help"}, false, true, usage_text()},
  };
  for (const Case& c : cases) {
    const CommandLine line(c.argv);
    Args args;
    bool help = false;
    testing::internal::CaptureStderr();
    const bool ok = vornix::tokenize::parse_program_args(line.argc(), line.argv(), args, help);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.argv[0];
    EXPECT_EQ(ok, c.ok) << c.argv[0];
    EXPECT_EQ(help, c.help) << c.argv[0];
  }
}

// The program keeps what the options say and warns of settings the job
// passes over (a --max-docs that is not 0) or that leave few documents as
// they were (a --min-chars above a --max-chars that is not 0), naming each
// option with its value; the parser of the options alone prints nothing.
TEST(TokenizeArgs, TheProgramWarnsOfSettingsThatAreNotAppliedAsWritten) {
  const struct {
    std::vector<std::string> argv;
    std::vector<std::string> warned;  // parts of the one warning line, or none
  } cases[] = {
      {{"--max-docs", "5"}, {"--max-docs 5"}},
      {{"--min-chars", "500", "--max-chars", "100"}, {"--min-chars 500", "--max-chars 100"}},
      {{"--max-docs", "0"}, {}},
      {{"--min-chars", "500", "--max-chars", "0"}, {}},
      {{"--min-chars", "100", "--max-chars", "100"}, {}},
  };
  for (const auto& c : cases) {
    const CommandLine line(c.argv);
    Args args;
    bool help = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(vornix::tokenize::parse_program_args(line.argc(), line.argv(), args, help));
    const std::string printed = testing::internal::GetCapturedStderr();
    const Outcome alone = parse(c.argv);
    EXPECT_EQ(alone.stderr_text, "");
    EXPECT_EQ(args_text(args), args_text(alone.args));
    if (c.warned.empty()) {
      EXPECT_EQ(printed, "") << c.argv[0];
      continue;
    }
    EXPECT_TRUE(printed.starts_with("warning: ") && printed.ends_with("\n") &&
                printed.find('\n') == printed.size() - 1)
        << printed;
    for (const std::string& part : c.warned) {
      EXPECT_NE(printed.find(part), std::string::npos) << printed << "lacks " << part;
    }
  }
}

TEST(TokenizeArgs, NumberOptions) {
  const struct {
    const char* option;
    uint64_t Args::*member;
    bool zero_ok;
  } options[] = {
      {"--max-tokens-per-shard", &Args::max_tokens_per_shard, false},
      {"--encode-batch-size", &Args::encode_batch_size, true},
      {"--min-chars", &Args::min_chars, true},
      {"--max-chars", &Args::max_chars, true},
      {"--max-docs", &Args::max_docs, true},
      {"--threads", &Args::threads, true},
      {"--cache-max-entries", &Args::cache_max_entries, true},
      {"--max-memory-mb", &Args::max_memory_mb, true},
      {"--progress-every", &Args::progress_every, true},
  };
  const struct {
    const char* text;
    uint64_t want;
  } good[] = {{"1", 1}, {"5", 5}, {" 4", 4}, {"+8", 8}, {"010", 10},
              {"18446744073709551615", UINT64_MAX}};
  const char* bad[] = {"4x", "", "4 ", "-1", " -3", "-0", "0x10", "18446744073709551616"};
  for (const auto& o : options) {
    for (const auto& g : good) {
      const Outcome r = parse({o.option, g.text});
      EXPECT_TRUE(r.ok) << o.option << " " << g.text << ": " << r.stderr_text;
      EXPECT_EQ(r.args.*o.member, g.want) << o.option << " " << g.text;
    }
    const Outcome zero = parse({o.option, "0"});
    EXPECT_EQ(zero.ok, o.zero_ok) << o.option;
    if (!o.zero_ok) {
      EXPECT_EQ(zero.stderr_text, std::string("Invalid ") + o.option + ": 0\n");
    }
    for (const char* text : bad) {
      const Outcome r = parse({o.option, text});
      EXPECT_FALSE(r.ok) << o.option << " " << text;
      EXPECT_EQ(r.stderr_text, std::string("Invalid ") + o.option + ": " + text + "\n");
      EXPECT_EQ(args_text(r.args), args_text(Args())) << o.option << " " << text;
    }
    EXPECT_EQ(parse({o.option}).stderr_text, std::string("Missing value for ") + o.option + "\n");
  }
}

TEST(TokenizeArgs, SwitchesAndTheSeparator) {
  const struct {
    const char* option;
    bool Args::*member;
    bool value;
  } switches[] = {
      {"--add-eos", &Args::add_eos, true},          {"--no-eos", &Args::add_eos, false},
      {"--prescan", &Args::prescan_records, true},  {"--no-prescan", &Args::prescan_records, false},
      {"--resume", &Args::resume, true},            {"--no-resume", &Args::resume, false},
  };
  for (const auto& s : switches) {
    Args start;
    start.*s.member = !s.value;
    const Outcome r = parse({s.option, "--threads", "3"}, start);
    EXPECT_TRUE(r.ok) << s.option;
    EXPECT_EQ(r.args.*s.member, s.value) << s.option;
    EXPECT_EQ(r.args.threads, 3u) << s.option << " takes no value";
  }
  const Outcome sep = parse({"--", "--threads", "2", "--", "--eos-token", "--"});
  EXPECT_TRUE(sep.ok);
  EXPECT_EQ(sep.args.threads, 2u);
  EXPECT_EQ(sep.args.eos_token, "--");
  // No cross-checks: an empty EOS token with --add-eos is the job's business.
  EXPECT_TRUE(parse({"--add-eos", "--eos-token", ""}).ok);
}

TEST(TokenizeArgs, NoArgumentsAndTheFirstFailure) {
  EXPECT_TRUE(parse({}).ok);
  const CommandLine none({});
  Args untouched;
  EXPECT_TRUE(parse_args(0, none.argv(), untouched));  // not even a program name
  EXPECT_EQ(args_text(untouched), args_text(Args()));

  const Outcome r = parse({"--threads", "2", "--min-chars", "x", "--max-chars", "9"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_text, "Invalid --min-chars: x\n");
  EXPECT_EQ(r.args.threads, 2u);
  EXPECT_EQ(r.args.max_chars, 20000u);
}

TEST(TokenizeArgs, UnknownArgumentPrintsTheUsage) {
  for (const std::string arg : {"stray", "--Threads", "--threads=2", "-", "--env", ""}) {
    const Outcome r = parse({"--threads", "2", arg, "--help"});
    EXPECT_FALSE(r.ok) << arg;
    EXPECT_FALSE(r.help) << arg;
    EXPECT_EQ(r.stderr_text, "Unknown argument: " + arg + "\n" + usage_text()) << arg;
    EXPECT_EQ(r.args.threads, 2u);
  }
}

TEST(TokenizeArgs, HelpPrintsTheUsageAndStops) {
  for (const char* flag : {"-h", "--help"}) {
    const Outcome r = parse({"--threads", "2", flag, "--threads", "3", "stray"});
    EXPECT_FALSE(r.ok) << flag;
    EXPECT_TRUE(r.help) << flag;
    EXPECT_EQ(r.stderr_text, usage_text()) << flag;
    EXPECT_EQ(r.args.threads, 2u) << flag;
  }
  const std::string usage = usage_text();
  const CommandLine line({"--help"});
  Args a;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse_args(line.argc(), line.argv(), a));  // the form without a help flag
  EXPECT_EQ(testing::internal::GetCapturedStderr(), usage);
}

TEST(TokenizeUsage, TheTwentySevenLines) {
  const std::vector<std::string> want = {
      "VornixTokenize: tokenize json/jsonl/json.gz/jsonl.gz/json.xz/jsonl.xz/parquet to train "
      "shards",
      "Supports tokenizer.json model types: BPE / WordPiece / Unigram",
      "Usage:",
      "  VornixTokenize [options]",
      "",
      "Options:",
      "  --env-file <path>            Path to .env (default: .env)",
      "  --data-glob <glob>           Override DATA_PATH from .env",
      "  --data-list <path|url>       Read input files from a local/remote list",
      "  --text-field <name>          JSON field name (default: text)",
      "  --tokenizer <path>           tokenizer.json path (default: tokenizer.json)",
      "  --out-dir <path>             Output directory (default: data/tokens)",
      "  --max-tokens-per-shard <n>   Tokens per train shard (default: 50000000)",
      "  --encode-batch-size <n>      Docs per in-file encode batch (default: 256)",
      "  --min-chars <n>              Min chars per doc (default: 1)",
      "  --max-chars <n>              Max chars per doc (default: 20000)",
      "  --max-docs <n>               CLI compatibility only (must be 0)",
      "  --add-eos / --no-eos         Append EOS at end of each doc (default: --add-eos)",
      "  --eos-token <tok>            EOS token (default: <|endoftext|>)",
      "  --bos-token <tok>            BOS token (default: none)",
      "  --threads <n>                Worker threads (0=auto)",
      "  --cache-max-entries <n>      Max in-memory token-piece cache entries per worker "
      "(default: 50000, 0=disable)",
      "  --max-memory-mb <n>          Soft memory cap for per-file processing (default: "
      "0=unlimited)",
      "  --prescan / --no-prescan     Optional pre-scan docs for stable ETA/docs total (default: "
      "off)",
      "  --resume / --no-resume       Reuse completed-file list for resume (default: on)",
      "  --progress-every <n>         CLI compatibility only (unused)",
      "  --help                       Show this help",
  };
  const std::string text = usage_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, want);
}

TEST(ParseSizeArg, SameResultAsTheStrictReader) {
  for (const std::string text : {"0", "12", " 3", "+4", "-1", "7x", "", "18446744073709551616"}) {
    uint64_t a = 99;
    uint64_t b = 99;
    EXPECT_EQ(parse_size_arg(text, a), vornix::tokenize::parse_u64_arg(text, b)) << text;
    EXPECT_EQ(a, b) << text;
  }
}

TEST(ExpandDataFiles, TriesTheOtherDataSuffixes) {
  vornix_test::TempDir dir;
  vornix_test::write_file(dir.file("d/a.jsonl"), "{}\n");
  vornix_test::write_file(dir.file("d/b.jsonl"), "{}\n");
  std::vector<std::string> paths;
  std::string err;
  ASSERT_TRUE(expand_data_files(dir.file("d/a.json"), paths, err)) << err;
  EXPECT_EQ(paths, std::vector<std::string>{dir.file("d/a.jsonl")});
  ASSERT_TRUE(expand_data_files(dir.file("d/*.jsonl"), paths, err)) << err;
  EXPECT_EQ(paths, (std::vector<std::string>{dir.file("d/a.jsonl"), dir.file("d/b.jsonl")}));
  ASSERT_TRUE(expand_data_files(dir.file("none/*.jsonl"), paths, err)) << err;
  EXPECT_TRUE(paths.empty());
}

}  // namespace
