// Settings that a later step of the training job would refuse are refused
// before any input is read: no download, no counting pass, no chunk folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/train_run.h"

namespace {

using vornix_test::last_line;
using vornix_test::run_train_captured;
using vornix_test::TrainFolder;

// The largest uint64_t, which the expected messages print as 18446744073709551615; each bound case
// uses it as a value past any limit.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Each case changes one setting of a fresh folder's config and expects exit code 1, its message as
// the last line of standard error, no "[processing]" line and no chunk folder.
TEST(TrainSettingsCheck, RefusedBeforeAnyInputIsRead) {
  struct Case {
    const char* what;
    // A plain function pointer; every lambda in the table captures nothing, so each converts to
    // it.
    void (*change)(Config&);
    std::string message;
  } cases[] = {
      {"prune ratio 0", [](Config& c) { c.trainer = TrainerKind::unigram; c.unigram_prune_ratio = 0; },
       "unigram_prune_ratio must be a number in (0, 1]: 0"},
      {"prune ratio NaN",
       [](Config& c) {
         c.trainer = TrainerKind::unigram;
         // NaN compares false against both ends of (0, 1], and the expected message prints it as
         // "nan".
         c.unigram_prune_ratio = std::numeric_limits<double>::quiet_NaN();
       },
       "unigram_prune_ratio must be a number in (0, 1]: nan"},
      {"EM iterations", [](Config& c) { c.trainer = TrainerKind::unigram; c.unigram_em_iters = kMax; },
       "unigram_em_iters must be at most 1000: 18446744073709551615"},
      {"byte-level vocabulary", [](Config& c) { c.vocab_size = kMax; },
       "vocab_size is too large for 32-bit symbol ids: 18446744073709551615"},
      {"character vocabulary", [](Config& c) { c.trainer = TrainerKind::bpe; c.vocab_size = 2147483649u; },
       "vocab_size is too large for 32-bit symbol ids: 2147483649"},
      {"trainer kind", [](Config& c) { c.trainer = static_cast<TrainerKind>(7); },
       "unsupported trainer type"},
      {"threads", [](Config& c) { c.threads = kMax; },
       "threads must be at most 4096: 18446744073709551615"},
      {"special token",
       [](Config& c) { c.special_tokens = {"<s>", "\xFF"}; },
       "invalid UTF-8 in special token 1, not writing tokenizer.json: "},
      {"WordPiece prefix",
       [](Config& c) { c.trainer = TrainerKind::wordpiece; c.wordpiece_continuing_prefix = "\xC3"; },
       "invalid UTF-8 in the WordPiece prefix, not writing tokenizer.json: "},
  };
  for (const Case& c : cases) {
    TrainFolder run;
    // A web input as well: the refusal comes before any download is tried.
    run.config.input_entries = {run.input("a.jsonl", {"alpha beta", "beta gamma"}),
                                "http://127.0.0.1:9/corpus.jsonl"};
    // The change runs after the inputs are set, so a case may change anything in the config,
    // though none touches the inputs.
    c.change(run.config);
    const auto result = run_train_captured(run.config);
    EXPECT_EQ(result.rc, 1) << c.what;
    std::string message = c.message;
    // Messages ending in ": " are completed with the output_json path, since the UTF-8 refusals
    // name the file they will not write.
    if (message.ends_with(": ") ) message += run.config.output_json;
    EXPECT_EQ(last_line(result.err), message) << c.what << "\n" << result.err;
    // No "[processing]" line and no chunk_dir together show that the refusal came before counting,
    // and the unreachable web input shows it came before any download.
    EXPECT_EQ(result.err.find("[processing]"), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(run.config.chunk_dir)) << c.what;
  }
}

// Two outputs that come to one file, and a special token listed twice, would
// write a tokenizer file that does not load (or whose ids pass vocab_size):
// refused like the other settings, with the file already there unchanged.
TEST(TrainSettingsCheck, CollidingOutputsAndRepeatedSpecialsAreRefused) {
  struct Case {
    const char* what;
    TrainerKind trainer;
    const char* json;
    const char* vocab;
    const char* merges;
    bool write_vocab, write_merges;
    std::vector<std::string> specials;
    // An empty message marks a case that must train; for the others, "%s" is replaced by the
    // folder before comparing.
    const char* message;  // "" when the run trains; %s is the folder
  } cases[] = {
      {"vocab over the tokenizer", TrainerKind::byte_bpe, "t.json", "t.json", "m.txt", true, true, {},
       "output_json and output_vocab name the same file: %st.json"},
      {"merges over the tokenizer", TrainerKind::bpe, "t.json", "v.json", "./t.json", true, true, {},
       "output_json and output_merges name the same file: %st.json"},
      {"merges over the vocab", TrainerKind::byte_bpe, "t.json", "sub/../v.json", "v.json", true, true, {},
       "output_vocab and output_merges name the same file: %ssub/../v.json"},
      {"through a link", TrainerKind::byte_bpe, "t.json", "link.json", "m.txt", true, true, {},
       "output_json and output_vocab name the same file: %st.json"},
      {"through a link to a file not made yet", TrainerKind::byte_bpe, "new.json", "v.json", "new-link.txt",
       true, true, {}, "output_json and output_merges name the same file: %snew.json"},
      {"vocab not written", TrainerKind::byte_bpe, "t.json", "t.json", "m.txt", false, true, {}, ""},
      {"merges not written", TrainerKind::bpe, "t.json", "v.json", "t.json", true, false, {}, ""},
      {"no merges from WordPiece", TrainerKind::wordpiece, "t.json", "v.json", "t.json", true, true, {}, ""},
      {"special listed twice", TrainerKind::byte_bpe, "t.json", "v.json", "m.txt", true, true,
       {"<s>", "</s>", "<s>"}, "special_tokens lists a token twice: <s>"},
      {"special equal to the unknown token", TrainerKind::wordpiece, "t.json", "v.json", "m.txt", true, true,
       {"<|endoftext|>", "<s>"}, ""},
  };
  for (const Case& c : cases) {
    TrainFolder run;
    // Every output path is this string plus the case's name, so the expected message is joined the
    // same way, e.g. folder + "t.json".
    const std::string folder = run.dir.file("");
    std::filesystem::create_directories(run.dir.file("sub"));
    // link.json points at t.json, so the "through a link" case collides although its two names
    // differ.
    std::filesystem::create_symlink(run.dir.file("t.json"), run.dir.file("link.json"));
    // A relative link to new.json, which does not exist yet; the "to a file not made yet" case
    // needs the link's target resolved before any file is written.
    std::filesystem::create_symlink("new.json", run.dir.file("new-link.txt"));
    // Written before the run, so each refused case can check that the file already there is
    // unchanged.
    vornix_test::write_file(run.dir.file("t.json"), "earlier\n");
    run.config.input_entries = {run.input("a.jsonl", {"alpha beta", "beta gamma", "alpha gamma"}),
                                "http://127.0.0.1:9/corpus.jsonl"};
    run.config.min_freq = 1;
    run.config.trainer = c.trainer;
    run.config.output_json = folder + c.json;
    run.config.output_vocab = folder + c.vocab;
    run.config.output_merges = folder + c.merges;
    run.config.write_vocab = c.write_vocab;
    run.config.write_merges = c.write_merges;
    if (!c.specials.empty()) run.config.special_tokens = c.specials;
    // A case that must train drops the web input, since a run that passes the checks would go on
    // to fetch the unreachable address; only the exit code is checked.
    if (*c.message == '\0') {
      run.config.input_entries.pop_back();
      const auto result = run_train_captured(run.config);
      EXPECT_EQ(result.rc, 0) << c.what << "\n" << result.err;
      continue;
    }
    const auto result = run_train_captured(run.config);
    EXPECT_EQ(result.rc, 1) << c.what;
    std::string message = c.message;
    // The folder replaces the first "%s", as in "%st.json" becoming the folder followed by t.json.
    if (const size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, folder);
    EXPECT_EQ(last_line(result.err), message) << c.what << "\n" << result.err;
    // As in the first test, no counting line and no chunk folder show that the refusal came first.
    EXPECT_EQ(result.err.find("[processing]"), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(run.config.chunk_dir)) << c.what;
    EXPECT_EQ(vornix_test::read_file(run.dir.file("t.json")), "earlier\n") << c.what;
  }
}

TEST(TrainSettingsCheck, BoundsThemselvesTrain) {
  // The largest vocabulary the BPE trainers take, and the EM bound, run.
  TrainFolder run;
  run.config.input_entries = {run.input("a.jsonl", {"alpha beta", "beta gamma", "alpha gamma"})};
  run.config.min_freq = 1;
  run.config.trainer = TrainerKind::bpe;
  // 2147483648 is one below the 2147483649 refused in the first test, so this run trains at the
  // bound itself.
  run.config.vocab_size = 2147483648u;  // 2^31 - 1 symbols besides the special token
  auto result = run_train_captured(run.config);
  EXPECT_EQ(result.rc, 0) << result.err;
  run.config.trainer = TrainerKind::unigram;
  run.config.vocab_size = 40;
  // 1000 is the largest unigram_em_iters that the first test's message allows.
  run.config.unigram_em_iters = 1000;
  // Resume is off so that this run counts afresh instead of resuming over the BPE run's chunks in
  // the same folder.
  run.config.resume = false;
  result = run_train_captured(run.config);
  EXPECT_EQ(result.rc, 0) << result.err;
}

}  // namespace
