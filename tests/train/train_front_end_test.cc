/*
 * Checks load_train_settings, which merges an env file and the command line into one Config and
 * returns warnings about input it read differently from how it was written. Each call starts with
 * env_path set to a default file, which --env replaces. Options are applied over the file's
 * values, and the fix-ups and range check then cover values from either source.
 */
#include "train/train_front_end.h"

#include <gtest/gtest.h>

#include <string>

#include "support/command_line.h"
#include "support/test_files.h"

namespace {

using vornix_test::CommandLine;
using vornix_test::TempDir;
using vornix_test::write_file;

struct Outcome {
  bool ok = false;
  bool help = false;
  std::string err;
  Config config;
  std::vector<std::string> warnings;
};

// Only env_path is preset, so every other setting comes from the file, the options or the Config
// defaults.
Outcome load(const std::vector<std::string>& args, const std::string& default_env) {
  const CommandLine line(args);
  Outcome out;
  out.config.env_path = default_env;
  out.ok = load_train_settings(line.argc(), line.argv(), out.config, out.err, out.help, out.warnings);
  return out;
}

TEST(LoadTrainSettings, OptionsWinOverTheFileAndFixUpsCoverBoth) {
  TempDir dir;
  write_file(dir.file("default.env"), "VOCAB_SIZE=300\nTOP_K=7\nCHUNK_DOCS=0\nTHREADS=3\n");
  // VOCAB_SIZE is set in both places, and the option's 500 must win over the file's 300.
  const Outcome r = load({"--vocab-size", "500"}, dir.file("default.env"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.config.vocab_size, 500u);
  EXPECT_EQ(r.config.top_k, 7u);
  EXPECT_EQ(r.config.chunk_docs, 1u);  // the file's 0, fixed up by the command line
  EXPECT_EQ(r.config.threads, 3u);
}

TEST(LoadTrainSettings, EnvOptionNamesTheFile) {
  TempDir dir;
  write_file(dir.file("default.env"), "VOCAB_SIZE=300\n");
  write_file(dir.file("other.env"), "VOCAB_SIZE=400\n");
  const Outcome r = load({"--env", dir.file("other.env")}, dir.file("default.env"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.config.vocab_size, 400u);
  // The record keeps the path --env gave, not the default.
  EXPECT_EQ(r.config.env_path, dir.file("other.env"));
}

TEST(LoadTrainSettings, MissingFiles) {
  TempDir dir;
  // The default file may be absent.
  const Outcome quiet = load({"--top-k", "9"}, dir.file("absent.env"));
  EXPECT_TRUE(quiet.ok) << quiet.err;
  EXPECT_EQ(quiet.config.top_k, 9u);
  // A file named on the command line must be there.
  for (const std::string& named : {dir.file("typo.env"), dir.path().string()}) {
    const Outcome r = load({"--env", named}, dir.file("absent.env"));
    EXPECT_FALSE(r.ok) << named;
    EXPECT_FALSE(r.help);
    EXPECT_EQ(r.err, "failed to open env file: " + named);
  }
  // Help is still help.
  const Outcome help = load({"--env", dir.file("typo.env"), "--help"}, dir.file("absent.env"));
  // The help request wins over the failure to open the named file.
  EXPECT_FALSE(help.ok);
  EXPECT_TRUE(help.help);
}

TEST(LoadTrainSettings, BadValuesFromTheFileMeetTheCommandLineChecks) {
  TempDir dir;
  write_file(dir.file(".env"), "UNIGRAM_PRUNE_RATIO=nan\n");
  // nan fails with the range message, not an "invalid" one, since it is stored from the file and
  // only checked afterwards.
  const Outcome r = load({}, dir.file(".env"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "--unigram-prune-ratio must be in (0, 1]");
}

// What the file and the options set other than their writer likely meant
// is kept as read, and said: the file's lines and values with the file and
// line, a special token with a blank at an end with the option's name.
TEST(LoadTrainSettings, WarnsOfTheFileAndOptionsItReadsOtherThanWritten) {
  TempDir dir;
  const std::string env = dir.file("train.env");
  write_file(env, "export DATA_PATH=x\nTHREADS=two\nTRAINER=wordpeice\nVOCAB_SIZE=300\n");
  const Outcome r = load({"--env", env, "--special-tokens", "<s>, </s> ,<pad>"}, dir.file("absent.env"));
  ASSERT_TRUE(r.ok) << r.err;
  // The blanks around " </s> " stay in the token; they only raise a warning.
  EXPECT_EQ(r.config.special_tokens, (std::vector<std::string>{"<s>", " </s> ", "<pad>"}));
  // THREADS=two, the misspelt trainer and the export line all leave their defaults: 0 threads,
  // byte_bpe and an empty data glob.
  EXPECT_EQ(r.config.threads, 0u);
  EXPECT_EQ(r.config.trainer, TrainerKind::byte_bpe);
  EXPECT_EQ(r.config.data_glob, "");
  // Warnings come in order, the file's three by line number and then the option's; each must
  // contain every listed part, such as path:line: and the offending text for a file line.
  const std::vector<std::vector<std::string>> warned = {
      {env + ":1: ", "export DATA_PATH"},
      {env + ":2: ", "THREADS=two"},
      {env + ":3: ", "TRAINER=wordpeice"},
      {"--special-tokens", "\" </s> \""},
  };
  ASSERT_EQ(r.warnings.size(), warned.size());
  for (size_t i = 0; i < warned.size(); ++i) {
    for (const std::string& part : warned[i]) {
      EXPECT_NE(r.warnings[i].find(part), std::string::npos) << r.warnings[i] << "\nlacks " << part;
    }
  }

  // Single quotes around a value are taken without a warning, as are tokens with no outer blanks.
  write_file(env, "VOCAB_SIZE=300\nTRAINER='bpe'\n");
  const Outcome clean = load({"--env", env, "--special-tokens", "<s>,</s>"}, dir.file("absent.env"));
  ASSERT_TRUE(clean.ok) << clean.err;
  EXPECT_TRUE(clean.warnings.empty()) << clean.warnings.front();
}

}  // namespace
