/*
 * Checks parse_train_args, which reads training options into a Config record, together with the
 * helpers for comma lists, the env path and the usage text. Each parse goes through a helper that
 * starts from a given record, marks err and help so any write to them shows, and fails the test if
 * the parser prints anything. The tests pin down the accepted value forms of each option kind and
 * the error text of each failure. They also check that the first failure or help request stops the
 * loop while keeping earlier changes, and that the fix-ups and the range check run only after a
 * loop that ends normally.
 */
#include "train/train_command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_line.h"
#include "support/config_text.h"

namespace {

using vornix_test::CommandLine;
using vornix_test::config_text;

// Everything one call hands back, with the record the call wrote into.
struct Outcome {
  bool ok = false;
  bool help = false;
  std::string err;
  Config config;
};

// Parses `args` into a copy of `start`; the error text starts as "untouched".
// The parser must print nothing whatever the outcome.
Outcome parse(const std::vector<std::string>& args, const Config& start = Config()) {
  const CommandLine line(args);
  Outcome out;
  out.config = start;
  out.err = "untouched";
  // help starts true, so a normal parse is seen to clear it.
  out.help = true;
  testing::internal::CaptureStderr();
  out.ok = parse_train_args(line.argc(), line.argv(), out.config, out.err, out.help);
  // Any text the parser writes to stderr fails the calling test, whatever the outcome.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return out;
}

TEST(TrainArgs, TextOptionsTakeTheirValueUnchanged) {
  // Each option is paired with the string member it must set, read and written through a
  // pointer-to-member.
  const struct {
    const char* option;
    std::string Config::*member;
  } options[] = {
      {"--env", &Config::env_path},
      {"--data", &Config::data_glob},
      {"--data-list", &Config::data_list},
      {"--text-field", &Config::text_field},
      {"--chunk-dir", &Config::chunk_dir},
      {"--wordpiece-prefix", &Config::wordpiece_continuing_prefix},
      {"--output", &Config::output_json},
      {"--vocab", &Config::output_vocab},
      {"--merges", &Config::output_merges},
  };
  for (const auto& o : options) {
    // "--help" and "-1" are taken here as plain values, not as a help request or a number, and the
    // surrounding blanks are kept.
    for (const std::string value : {" a value ", "--help", "-1"}) {
      const Outcome r = parse({o.option, value});
      EXPECT_TRUE(r.ok) << o.option << " " << value;
      EXPECT_EQ(r.config.*o.member, value) << o.option;
      Config want;
      want.*o.member = value;
      // Comparing the whole record against a default with only this member set shows the option
      // touches nothing else.
      EXPECT_EQ(config_text(r.config), config_text(want)) << o.option;
    }
    const Outcome missing = parse({o.option});
    // A missing value leaves the record at its default and does not count as help.
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.help);
    EXPECT_EQ(missing.err, std::string("missing value for ") + o.option);
    EXPECT_EQ(config_text(missing.config), config_text(Config()));
  }
  // An empty value is taken as such; only the prefix is fixed up afterwards.
  EXPECT_EQ(parse({"--output", ""}).config.output_json, "");
  EXPECT_EQ(parse({"--wordpiece-prefix", ""}).config.wordpiece_continuing_prefix, "##");
}

TEST(TrainArgs, NumberOptionsAreStrictCounts) {
  const struct {
    const char* option;
    uint64_t Config::*member;
  } options[] = {
      {"--vocab-size", &Config::vocab_size},
      {"--min-freq", &Config::min_freq},
      {"--min-pair-freq", &Config::min_pair_freq},
      {"--chunk-files", &Config::chunk_files},
      {"--chunk-docs", &Config::chunk_docs},
      {"--records-per-chunk", &Config::records_per_chunk},
      {"--top-k", &Config::top_k},
      {"--progress-interval", &Config::progress_interval_ms},
      {"--max-chars", &Config::max_chars_per_doc},
      {"--threads", &Config::threads},
      {"--queue-capacity", &Config::queue_capacity},
      {"--max-memory-mb", &Config::max_memory_mb},
      {"--pair-max-entries", &Config::pair_max_entries},
      {"--max-token-length", &Config::max_token_length},
      {"--unigram-iters", &Config::unigram_em_iters},
      {"--unigram-seed-mult", &Config::unigram_seed_multiplier},
  };
  const struct {
    const char* text;
    uint64_t want;
  } good[] = {{"300", 300}, {"077", 77}, {"+5", 5}, {" 6", 6}, {"18446744073709551615", UINT64_MAX}};
  // Rejected forms: a suffix, an empty value, a trailing blank, any minus sign even on zero, a
  // fraction, and UINT64_MAX + 1.
  const char* bad[] = {"12k", "", "7 ", "-1", " -1", "-0", "1.5", "18446744073709551616"};
  for (const auto& o : options) {
    const std::string message = std::string("invalid ") + o.option;
    for (const auto& g : good) {
      const Outcome r = parse({o.option, g.text});
      EXPECT_TRUE(r.ok) << o.option << " " << g.text << ": " << r.err;
      EXPECT_EQ(r.config.*o.member, g.want) << o.option << " " << g.text;
    }
    for (const char* text : bad) {
      const Outcome r = parse({o.option, text});
      EXPECT_FALSE(r.ok) << o.option << " " << text;
      EXPECT_EQ(r.err, message) << o.option << " " << text;
      // A rejected value writes nothing into the record.
      EXPECT_EQ(config_text(r.config), config_text(Config())) << o.option << " " << text;
    }
    const Outcome missing = parse({o.option});
    EXPECT_FALSE(missing.ok);
    // Unlike text options, a number option with no value reports "invalid", not "missing value
    // for".
    EXPECT_EQ(missing.err, message);
  }
}

TEST(TrainArgs, SwitchesSetTheirMember) {
  const struct {
    const char* option;
    bool Config::*member;
    bool value;
  } switches[] = {
      {"--resume", &Config::resume, true},
      {"--no-resume", &Config::resume, false},
      {"--prescan", &Config::prescan_records, true},
      {"--no-prescan", &Config::prescan_records, false},
      {"--no-vocab", &Config::write_vocab, false},
      {"--no-merges", &Config::write_merges, false},
  };
  for (const auto& s : switches) {
    Config start;
    // The member starts opposite to what the switch sets, so a switch that did nothing would fail
    // here.
    start.*s.member = !s.value;
    // The following "--vocab-size 9" is read as an option only if the switch consumed no value.
    const Outcome r = parse({s.option, "--vocab-size", "9"}, start);
    EXPECT_TRUE(r.ok) << s.option;
    EXPECT_EQ(r.config.*s.member, s.value) << s.option;
    EXPECT_EQ(r.config.vocab_size, 9u) << s.option << " takes no value";
  }
  // The last of two opposite switches wins.
  EXPECT_TRUE(parse({"--no-resume", "--resume"}).config.resume);
}

TEST(TrainArgs, TrainerKind) {
  // Trainer names match regardless of case ("WordPiece" gives wordpiece), and the option read
  // before it still applies.
  const Outcome mixed = parse({"--vocab-size", "300", "--trainer", "WordPiece"});
  EXPECT_TRUE(mixed.ok);
  EXPECT_EQ(mixed.config.vocab_size, 300u);
  EXPECT_EQ(mixed.config.trainer, TrainerKind::wordpiece);

  Config start;
  start.trainer = TrainerKind::unigram;
  // A leading blank, an empty name or an unknown name fails; the message quotes the value as
  // given, and the earlier trainer stays.
  for (const std::string name : {"sentencepiece", " bpe", ""}) {
    const Outcome r = parse({"--trainer", name}, start);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.err, "invalid --trainer: " + name);
    EXPECT_EQ(r.config.trainer, TrainerKind::unigram);
  }
  EXPECT_EQ(parse({"--trainer"}).err, "missing value for --trainer");
}

TEST(TrainArgs, SpecialTokensAreSplitAtCommasUntrimmed) {
  const struct {
    std::string value;
    std::vector<std::string> want;
  } cases[] = {
      {"a,,b,", {"a", "b"}},
      {"<pad>", {"<pad>"}},
      {" a , b", {" a ", " b"}},
      {",", {"<s>", "</s>"}},  // nothing left: the earlier list stays
      {"", {"<s>", "</s>"}},
  };
  // Starting from a list other than the default shows whether a value replaces it.
  Config start;
  start.special_tokens = {"<s>", "</s>"};
  for (const auto& c : cases) {
    const Outcome r = parse({"--special-tokens", c.value}, start);
    EXPECT_TRUE(r.ok) << c.value;
    EXPECT_EQ(r.config.special_tokens, c.want) << c.value;
  }
  EXPECT_EQ(parse({"--special-tokens"}).err, "missing value for --special-tokens");
}

TEST(SplitCsv, KeepsNonEmptyPiecesAsTheyStand) {
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {",,,", {}},
      {"a", {"a"}},
      {",a,", {"a"}},
      {"a,,b", {"a", "b"}},
      {" , ", {" ", " "}},
      {"<|a|>,\t<|b|> ", {"<|a|>", "\t<|b|> "}},
  };
  // Blanks and tabs inside pieces are kept; only empty pieces before, between or after commas are
  // dropped.
  for (const auto& c : cases) EXPECT_EQ(split_csv(c.text), c.want) << '"' << c.text << '"';
}

TEST(TrainArgs, PruneRatioRangeAndForm) {
  const struct {
    std::string value;
    const char* err;  // nullptr: accepted
    double stored;    // what the record holds afterwards (NaN: NaN)
  } cases[] = {
      {"1", nullptr, 1.0},
      {"0.5", nullptr, 0.5},
      {"0x1p-2", nullptr, 0.25},
      {" 1e-3", nullptr, 0.001},
      {"0", "--unigram-prune-ratio must be in (0, 1]", 0.0},
      {"1.5", "--unigram-prune-ratio must be in (0, 1]", 1.5},
      {"-0.5", "--unigram-prune-ratio must be in (0, 1]", -0.5},
      {"inf", "invalid --unigram-prune-ratio", std::numeric_limits<double>::infinity()},
      {"nan", "invalid --unigram-prune-ratio", std::nan("")},
      {"0.5x", "invalid --unigram-prune-ratio", 0.75},
      {"0.5 ", "invalid --unigram-prune-ratio", 0.75},
      {"", "invalid --unigram-prune-ratio", 0.75},
      {"1e-400", "invalid --unigram-prune-ratio", 0.75},  // underflow
  };
  // Out-of-range numbers are stored and then fail with the range message. Text that does not parse
  // fully, an underflow or a non-finite value reports "invalid"; inf and nan are still stored,
  // while any other rejected text leaves the default 0.75.
  for (const auto& c : cases) {
    const Outcome r = parse({"--unigram-prune-ratio", c.value});
    EXPECT_EQ(r.ok, c.err == nullptr) << c.value;
    // A success leaves err at "untouched": the parser writes it only on failure.
    EXPECT_EQ(r.err, c.err == nullptr ? "untouched" : c.err) << c.value;
    if (std::isnan(c.stored)) {
      EXPECT_TRUE(std::isnan(r.config.unigram_prune_ratio)) << c.value;
    } else {
      EXPECT_EQ(r.config.unigram_prune_ratio, c.stored) << c.value;
    }
  }
  // With no value the option reports "invalid", as number options do.
  EXPECT_EQ(parse({"--unigram-prune-ratio"}).err, "invalid --unigram-prune-ratio");

  // The range test covers what the record held before the call, NaN too.
  Config start;
  for (double held : {std::nan(""), 0.0, 2.0}) {
    start.unigram_prune_ratio = held;
    // No arguments are given, so only the check after the loop can fail.
    const Outcome r = parse({}, start);
    EXPECT_FALSE(r.ok) << held;
    EXPECT_EQ(r.err, "--unigram-prune-ratio must be in (0, 1]") << held;
  }
}

TEST(TrainArgs, FixUpsAfterTheLoop) {
  Config zeros;
  zeros.records_per_chunk = 0;
  zeros.chunk_docs = 0;
  zeros.unigram_em_iters = 0;
  zeros.unigram_seed_multiplier = 0;
  zeros.wordpiece_continuing_prefix = "";

  // Each count that was 0 becomes 1 and the empty prefix becomes "##"; nothing else changes.
  Config want = zeros;
  want.records_per_chunk = 1;
  want.chunk_docs = 1;
  want.unigram_em_iters = 1;
  want.unigram_seed_multiplier = 1;
  want.wordpiece_continuing_prefix = "##";

  const Outcome held = parse({}, zeros);  // values from before the call
  EXPECT_TRUE(held.ok);
  EXPECT_EQ(config_text(held.config), config_text(want));

  // The same zeros given as options end the same way, so the fix-ups run on the record after every
  // option has been read.
  const Outcome given = parse({"--records-per-chunk", "0", "--chunk-docs", "0", "--unigram-iters",
                               "0", "--unigram-seed-mult", "0", "--wordpiece-prefix", ""});
  EXPECT_TRUE(given.ok);
  EXPECT_EQ(config_text(given.config), config_text(want));

  // Other zeros stay; a failed parse fixes nothing up.
  EXPECT_EQ(parse({"--threads", "0", "--top-k", "0"}).config.top_k, 0u);
  // --bogus fails after --chunk-docs 0 was stored, so a 0 left in the record shows the fix-ups
  // never ran.
  const Outcome failed = parse({"--chunk-docs", "0", "--bogus"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.config.chunk_docs, 0u);
}

TEST(TrainArgs, NoArgumentsLeaveADefaultRecord) {
  const Outcome r = parse({});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.help);
  EXPECT_EQ(r.err, "untouched");
  EXPECT_EQ(config_text(r.config), config_text(Config()));
}

TEST(TrainArgs, FirstFailureEndsTheParseAndKeepsEarlierChanges) {
  // min_freq stays at its default of 2 because parsing stops at the bad --top-k value, while the
  // earlier vocab_size of 5 is kept.
  const Outcome r = parse({"--vocab-size", "5", "--top-k", "x", "--min-freq", "9"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "invalid --top-k");
  EXPECT_EQ(r.config.vocab_size, 5u);
  EXPECT_EQ(r.config.min_freq, 2u);

  // Options match exactly: other case, an "=value" form, a bare "--", a short flag other than -h
  // and an empty argument are all unknown.
  for (const std::string arg : {"stray", "--Vocab-size", "--vocab-size=5", "--", "-v", ""}) {
    const Outcome u = parse({arg});
    EXPECT_FALSE(u.ok) << arg;
    EXPECT_FALSE(u.help) << arg;
    EXPECT_EQ(u.err, "unknown argument: " + arg);
  }
}

TEST(TrainArgs, HelpStopsTheParse) {
  for (const char* flag : {"-h", "--help"}) {
    // Everything after the help flag, even a second --vocab-size and a stray word, goes unread.
    const Outcome r = parse({"--vocab-size", "5", flag, "--vocab-size", "6", "stray"});
    EXPECT_FALSE(r.ok) << flag;
    EXPECT_TRUE(r.help) << flag;
    // A help request sets no message: err stays untouched although ok is false.
    EXPECT_EQ(r.err, "untouched") << flag;
    EXPECT_EQ(r.config.vocab_size, 5u) << flag;
  }
  // Before the help request a stray argument is the failure.
  const Outcome stray = parse({"stray", "--help"});
  EXPECT_FALSE(stray.ok);
  EXPECT_FALSE(stray.help);
  EXPECT_EQ(stray.err, "unknown argument: stray");
  // A value is never read as an option.
  const Outcome value = parse({"--data", "--help"});
  EXPECT_TRUE(value.ok);
  EXPECT_FALSE(value.help);
  EXPECT_EQ(value.config.data_glob, "--help");
  // A help request skips the checks after the loop.
  Config bad_ratio;
  bad_ratio.unigram_prune_ratio = 5;
  EXPECT_TRUE(parse({"--help"}, bad_ratio).help);
}

TEST(DetectEnvPathArg, LastEnvWithAValue) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{}, "fallback"},
      {{"--env"}, "fallback"},
      {{"--env", "a", "--env", "b"}, "b"},
      {{"--env", "a", "--env"}, "a"},
      {{"--env", "--env", "x"}, "--env"},      // the value is not examined
      {{"--data", "--env", "x.env"}, "x.env"},  // nor are other options
      {{"--env", ""}, ""},
      {{"--ENV", "a", "--env=b"}, "fallback"},
  };
  for (const auto& c : cases) {
    const CommandLine line(c.args);
    // The third argument comes back when no --env is followed by a value.
    EXPECT_EQ(detect_env_path_arg(line.argc(), line.argv(), "fallback"), c.want);
  }
  const CommandLine none({"--data", "x"});
  // find_env_path_arg gives nullptr, not a fallback, when no --env is present.
  EXPECT_EQ(find_env_path_arg(none.argc(), none.argv()), nullptr);
}

TEST(TrainUsage, TheThirtySevenLines) {
  const std::vector<std::string> want = {
      "Tokenizer trainer (byte_bpe / bpe / wordpiece / unigram)",
      "Usage:",
      "  VornixTrain [options]",
      "",
      "Options:",
      "  --env <path>                Path to .env (default: .env)",
      "  --data <glob>               Data path glob (overrides DATA_PATH)",
      "  --data-list <path|url>      Read input files from a local/remote list",
      "  --text-field <name>         JSON field name (default: text)",
      "  --trainer <name>            byte_bpe | bpe | wordpiece | unigram",
      "  --vocab-size <n>            Total vocab size incl. specials (default: 50000)",
      "  --min-freq <n>              Min word frequency (default: 2)",
      "  --min-pair-freq <n>         Min pair frequency for pair-based trainers (default: 2)",
      "  --records-per-chunk <n>     Documents per chunk task (default: 5000)",
      "  --chunk-docs <n>            In-task reduce cadence (default: 20000)",
      "  --top-k <n>                 Keep top-k words per chunk (default: 200000)",
      "  --chunk-dir <path>          Chunk output directory (default: artifacts/bpe/chunks)",
      "  --resume / --no-resume      Resume from existing chunk files (default: on)",
      "  --progress-interval <ms>    Progress update interval (default: 1000)",
      "  --max-chars <n>             Truncate docs to N chars (default: 20000)",
      "  --threads <n>               Worker threads (0=auto)",
      "  --queue-capacity <n>        Task queue capacity (0=auto)",
      "  --prescan / --no-prescan    Optional pre-scan total records for stable ETA (default: off)",
      "  --max-memory-mb <n>         Soft memory cap for counting/pairs (default: 0=unlimited)",
      "  --pair-max-entries <n>      Max tracked pair keys (default: auto from --max-memory-mb)",
      "  --max-token-length <n>      Max token length for unigram seed (default: 16)",
      "  --unigram-iters <n>         EM iterations for unigram (default: 4)",
      "  --unigram-seed-mult <n>     Seed vocab multiplier for unigram (default: 4)",
      "  --unigram-prune-ratio <x>   Prune ratio for unigram in (0,1], default: 0.75",
      "  --wordpiece-prefix <s>      WordPiece continuing prefix (default: ##)",
      "  --output <path>             tokenizer.json output (default: tokenizer.json)",
      "  --vocab <path>              vocab.json output (default: vocab.json)",
      "  --merges <path>             merges.txt output (default: merges.txt)",
      "  --no-vocab                  Do not write vocab.json",
      "  --no-merges                 Do not write merges.txt",
      "  --special-tokens <csv>      Comma-separated specials",
      "  --help                      Show this help",
  };
  testing::internal::CaptureStderr();
  print_train_usage();
  const std::string text = testing::internal::GetCapturedStderr();
  // getline splits at each newline, so the final newline adds no empty line to compare.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, want);

  // Every option the text lists is one the parser knows.
  for (const std::string& line : want) {
    // Only lines beginning "  --" name options; the header, usage and blank lines are skipped.
    if (line.rfind("  --", 0) != 0) continue;
    // The option runs from column 2 up to the next blank, so "--resume / --no-resume" yields
    // "--resume" and "--help" yields itself.
    const std::string option = line.substr(2, line.find(' ', 2) - 2);
    // Any outcome except the unknown-argument message passes, so an option that rejects "1", such
    // as --trainer, still shows the parser knows it.
    EXPECT_NE(parse({option, "1"}).err, "unknown argument: " + option);
  }
}

}  // namespace
