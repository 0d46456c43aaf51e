/*
 * Tests write_trained_tokenizer across the four trainer layouts (bpe, byte_bpe, wordpiece,
 * unigram), with settings_for building a Config in a TempDir and the add/head helpers building the
 * expected JSON text byte for byte. Byte-exact cases pin escaping, number formatting and where
 * added tokens come from. The rest check that the score text ignores the process locale and reads
 * back bit-exactly, that bad scores or invalid UTF-8 leave existing files untouched, and that the
 * side files follow the flags. Failures must stop the tokenizer.json, vocab.json, merges.txt
 * sequence, and every layout must parse back through parse_tokenizer_json_content.
 */
#include "tokenizer/trained_tokenizer_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/config.h"
#include "support/test_files.h"
#include "tokenizer/tokenizer_json.h"
#include "tokenizer/train_artifacts.h"

namespace {

namespace fs = std::filesystem;
using vornix::tokenize::TokenizerData;
using vornix::tokenize::detail::parse_tokenizer_json_content;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// Builds one expected added_tokens entry; content_json is pasted in raw, so the caller passes text
// that is already JSON-escaped.
std::string added(size_t id, const std::string& content_json) {
  return "{\"id\":" + std::to_string(id) + ",\"content\":\"" + content_json +
         "\",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,"
         "\"special\":true}";
}

// Expected output up to and including the comma before "decoder"; the caller joins added_tokens
// entries with commas, and an empty string gives an empty array.
std::string head(const std::string& added_tokens) {
  return R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)" + added_tokens +
         R"(],"normalizer":null,"pre_tokenizer":{"type":"WhitespaceSplit"},"post_processor":null,)";
}

// Settings that write only "tokenizer.json", into `dir`.
Config settings_for(const TempDir& dir, TrainerKind trainer) {
  Config config;
  config.trainer = trainer;
  config.output_json = dir.file("tokenizer.json");
  // The side-file paths sit in `dir` even though writing them is off, so a test that turns on
  // write_vocab or write_merges only has to flip the flag.
  config.output_vocab = dir.file("vocab.json");
  config.output_merges = dir.file("merges.txt");
  config.write_vocab = false;
  config.write_merges = false;
  config.unk_token = "<unk>";
  return config;
}

TEST(TrainedTokenizerLayouts, GoldenBytes) {
  TempDir dir;
  std::string err;

  Config config = settings_for(dir, TrainerKind::bpe);
  TrainArtifacts bpe;
  // "<unk>" is no configured special token but still a special (unk) entry;
  // a special occurring twice is listed twice.
  bpe.vocab = {"<|endoftext|>", "a", "b\"\x01", "<unk>", "\xC3\xA9", "<|endoftext|>"};
  bpe.merges = {"a b c", " x", "ab", "", "\xC3\xA9 \\"};
  bpe.has_merges = true;
  ASSERT_TRUE(write_trained_tokenizer(config, bpe, err)) << err;
  // Added-token ids are vocabulary positions, here 0, 3 and 5, not a count of specials.
  const std::string specials =
      added(0, "<|endoftext|>") + "," + added(3, "<unk>") + "," + added(5, "<|endoftext|>");
  const std::string vocab_json =
      R"("<|endoftext|>":0,"a":1,"b\"\u0001":2,"<unk>":3,)" "\"\xC3\xA9\":4," R"("<|endoftext|>":5)";
  EXPECT_EQ(read_file(config.output_json),
            head(specials) +
                R"("decoder":null,"model":{"type":"BPE","dropout":null,"unk_token":"<unk>",)"
                R"("continuing_subword_prefix":"","end_of_word_suffix":"","fuse_unk":false,"vocab":{)" +
                vocab_json +
                R"(},"merges":[["a","b c"],["","x"],["ab",""],["",""],)" "[\"\xC3\xA9\",\"\\\\\"]]}}");

  // Reuses the same directory, so this run overwrites the BPE tokenizer.json checked above.
  config = settings_for(dir, TrainerKind::wordpiece);
  // A prefix holding a quote checks that it is escaped in both the decoder and the model.
  config.wordpiece_continuing_prefix = "#\"";
  TrainArtifacts wordpiece;
  wordpiece.vocab = {"<|endoftext|>", "<unk>", "a", "#\"b"};
  ASSERT_TRUE(write_trained_tokenizer(config, wordpiece, err)) << err;
  EXPECT_EQ(read_file(config.output_json),
            head(added(0, "<|endoftext|>") + "," + added(1, "<unk>")) +
                R"("decoder":{"type":"WordPiece","prefix":"#\"","cleanup":true},)"
                R"("model":{"type":"WordPiece","unk_token":"<unk>","continuing_subword_prefix":"#\"",)"
                R"("max_input_chars_per_word":100,"vocab":{"<|endoftext|>":0,"<unk>":1,"a":2,"#\"b":3}}})");

  config = settings_for(dir, TrainerKind::unigram);
  TrainArtifacts unigram;
  unigram.vocab = {"<|endoftext|>", "a", "<unk>", "b", "c", "d", "e"};
  // Only six scores for seven pieces: the missing one is written as -10. Scores keep 8 significant
  // digits, so -12.3456789 becomes -12.345679, -0.0000125 switches to exponent form -1.25e-05,
  // -100.0 loses its fraction and 1e21 becomes 1e+21.
  unigram.scores = {0.0, -3.5, -100.0, -12.3456789, -0.0000125, 1e21};  // "e" has none
  ASSERT_TRUE(write_trained_tokenizer(config, unigram, err)) << err;
  // unk_id is 2 because "<unk>" sits at vocabulary position 2.
  EXPECT_EQ(read_file(config.output_json),
            head(added(0, "<|endoftext|>") + "," + added(2, "<unk>")) +
                R"("decoder":null,"model":{"type":"Unigram","unk_id":2,"byte_fallback":false,)"
                R"("vocab":[["<|endoftext|>",0],["a",-3.5],["<unk>",-100],["b",-12.345679],)"
                R"(["c",-1.25e-05],["d",1e+21],["e",-10]]}})");
}

TEST(TrainedTokenizerLayouts, EmptyVocabularies) {
  TempDir dir;
  std::string err;
  // With no vocabulary there are no added tokens, hence head(""); Unigram still writes unk_id 0
  // and WordPiece falls back to the default "##" prefix.
  const TrainArtifacts empty;
  const std::pair<TrainerKind, std::string> cases[] = {
      {TrainerKind::unigram,
       R"("decoder":null,"model":{"type":"Unigram","unk_id":0,"byte_fallback":false,"vocab":[]}})"},
      {TrainerKind::wordpiece,
       R"("decoder":{"type":"WordPiece","prefix":"##","cleanup":true},"model":{"type":"WordPiece",)"
       R"("unk_token":"<unk>","continuing_subword_prefix":"##","max_input_chars_per_word":100,"vocab":{}}})"},
      {TrainerKind::bpe,
       R"("decoder":null,"model":{"type":"BPE","dropout":null,"unk_token":"<unk>",)"
       R"("continuing_subword_prefix":"","end_of_word_suffix":"","fuse_unk":false,"vocab":{},"merges":[]}})"},
  };
  for (const auto& [trainer, tail] : cases) {
    const Config config = settings_for(dir, trainer);
    ASSERT_TRUE(write_trained_tokenizer(config, empty, err)) << err;
    EXPECT_EQ(read_file(config.output_json), head("") + tail);
  }
}

// Switches the process to a locale with a decimal comma, compiled into
// `dir` when the system has none installed. False when neither works.
bool use_comma_locale(const TempDir& dir) {
  // An installed comma locale is used as is; only when none exists is one compiled.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) return true;
  }
  // localedef writes the compiled locale into the temporary directory, so nothing outside the test
  // is changed.
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
  // A missing localedef or a failed compile makes the caller skip the test instead of failing it.
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // setlocale reads LOCPATH during this call, so the variable can be cleared right after without
  // losing the loaded locale.
  const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

TEST(TrainedTokenizerLayouts, ScoresDoNotFollowTheLocale) {
  TempDir locale_dir;
  // Copied into a std::string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!use_comma_locale(locale_dir)) GTEST_SKIP() << "no locale with a decimal comma";
  TempDir dir;
  const Config config = settings_for(dir, TrainerKind::unigram);
  TrainArtifacts unigram;
  unigram.vocab = {"a", "b"};
  unigram.scores = {-3.5, -0.25};
  std::string err;
  // Both the write and the parse run under the comma locale; the result is kept and checked only
  // after the locale is restored, so a failed ASSERT cannot leave later tests in the comma locale.
  const bool ok = write_trained_tokenizer(config, unigram, err);
  TokenizerData data;
  const bool parsed = parse_tokenizer_json_content(read_file(config.output_json), data);
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(ok) << err;
  // The scores must still use a dot; under a comma locale, printf-style formatting would give
  // -3,5.
  EXPECT_NE(read_file(config.output_json).find(R"([["a",-3.5],["b",-0.25]])"), std::string::npos);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(data.unigram_vocab.size(), 2u);
  // The reader must also ignore the locale and return the exact value.
  EXPECT_EQ(data.unigram_vocab[0].score, -3.5);
}

// The scores this writer gives (8 significant digits) read back as the
// exactly rounded value of their text, which is also how the tokenizers
// library reads them: the two readings agree, so files written here mean
// what they meant before the reader followed the library.
TEST(TrainedTokenizerLayouts, WrittenScoresReadBackExactly) {
  TempDir dir;
  const Config config = settings_for(dir, TrainerKind::unigram);
  TrainArtifacts unigram;
  // A fixed seed makes the 20000 scores the same on every run.
  std::mt19937_64 rng(27);
  for (int i = 0; i < 20000; ++i) {
    unigram.vocab.push_back("p" + std::to_string(i));
    // Log probabilities from a near-certain piece down to rare ones.
    const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-7.0, 2.0)(rng));
    unigram.scores.push_back(-magnitude);
  }
  // Two edge cases replace the random values: a score printed in exponent form and negative zero.
  unigram.scores[0] = -1.25e-05;
  unigram.scores[1] = -0.0;
  std::string err;
  ASSERT_TRUE(write_trained_tokenizer(config, unigram, err)) << err;
  const std::string text = read_file(config.output_json);
  TokenizerData data;
  ASSERT_TRUE(parse_tokenizer_json_content(text, data));
  ASSERT_EQ(data.unigram_vocab.size(), unigram.vocab.size());
  // Starts the search at the model's vocab array, so earlier text cannot match a piece.
  size_t at = text.find("\"vocab\":[");
  for (size_t i = 0; i < unigram.vocab.size(); ++i) {
    // Finds piece i after the previous match, then the `",` that closes its string; +2 lands on
    // the first character of the score, and strtod stops at the closing bracket.
    at = text.find("\",", text.find("[\"p" + std::to_string(i) + "\"", at)) + 2;
    const double exact = std::strtod(text.c_str() + at, nullptr);
    const double got = data.unigram_vocab[i].score;
    // Comparing the bits instead of using == tells -0.0 from 0.0 and allows no rounding slack; on
    // failure it prints the score text.
    ASSERT_EQ(std::memcmp(&got, &exact, sizeof got), 0) << text.substr(at, 20);
  }
}

TEST(TrainedTokenizerLayouts, NonFiniteScoresAreRefused) {
  TempDir dir;
  const Config config = settings_for(dir, TrainerKind::unigram);
  // A file with known content shows that a refused write neither truncates nor replaces it.
  write_file(config.output_json, "previous");
  // Both NaN and negative infinity must be refused; the error names the position of the bad score,
  // here 1.
  for (double bad : {std::nan(""), -std::numeric_limits<double>::infinity()}) {
    TrainArtifacts unigram;
    unigram.vocab = {"a", "b"};
    unigram.scores = {-1.0, bad};
    std::string err;
    EXPECT_FALSE(write_trained_tokenizer(config, unigram, err));
    EXPECT_EQ(err, "non-finite Unigram score at vocabulary position 1, not writing tokenizer.json: " +
                       config.output_json);
    EXPECT_EQ(read_file(config.output_json), "previous");
  }
}

TEST(TrainedTokenizerFiles, InvalidUtf8IsRefusedBeforeWriting) {
  TempDir dir;
  struct Case {
    TrainerKind kind;
    std::vector<std::string> specials;
    std::string unk;
    std::string prefix;
    std::vector<std::string> vocab;
    std::vector<std::string> merges;
    std::string what;
  };
  // Valid multi-byte text in the same vocabulary must pass, so only the broken entry at position 2
  // is reported.
  const std::string ok = "caf\xC3\xA9 \xEF\xBF\xBD";
  // Each case breaks one input: a lone lead byte, an encoded surrogate, a 0xFF byte, a truncated
  // four-byte sequence and an overlong encoding. The label names the item by kind and zero-based
  // index.
  const Case cases[] = {
      {TrainerKind::byte_bpe, {"<s>", "\xE9"}, "<s>", "##", {"<s>"}, {}, "special token 1"},
      {TrainerKind::unigram, {"<s>"}, "\xED\xA0\x80", "##", {"<s>"}, {}, "the unknown token"},
      {TrainerKind::wordpiece, {"<s>"}, "<s>", "#\xFF", {"<s>"}, {}, "the WordPiece prefix"},
      {TrainerKind::bpe, {"<s>"}, "<s>", "##", {"<s>", ok, "\xF0\x9F\x98"}, {}, "vocabulary position 2"},
      {TrainerKind::bpe, {"<s>"}, "<s>", "##", {"<s>"}, {"a b", "\xC0\xAF b"}, "merge 1"},
  };
  for (const Case& c : cases) {
    Config config = settings_for(dir, c.kind);
    config.special_tokens = c.specials;
    config.unk_token = c.unk;
    config.wordpiece_continuing_prefix = c.prefix;
    // Turned on so the check below shows vocab.json is not written when tokenizer.json is refused.
    config.write_vocab = true;
    TrainArtifacts artifacts;
    artifacts.vocab = c.vocab;
    artifacts.merges = c.merges;
    write_file(config.output_json, "previous");
    std::string err;
    EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err)) << c.what;
    EXPECT_EQ(err, "invalid UTF-8 in " + c.what + ", not writing tokenizer.json: " + config.output_json);
    EXPECT_EQ(read_file(config.output_json), "previous");
    EXPECT_FALSE(fs::exists(config.output_vocab));
  }
}

TEST(TrainedTokenizerFiles, SideFilesFollowTheSettings) {
  struct Case {
    TrainerKind trainer;
    bool has_merges, write_vocab, write_merges;
    bool expect_vocab, expect_merges;
  };
  // vocab.json follows write_vocab for every trainer, but merges.txt needs both write_merges and
  // has_merges, so wordpiece and unigram never get one.
  const Case cases[] = {
      {TrainerKind::bpe, true, true, true, true, true},
      {TrainerKind::byte_bpe, true, true, true, true, true},
      {TrainerKind::wordpiece, false, true, true, true, false},
      {TrainerKind::unigram, false, true, true, true, false},
      {TrainerKind::bpe, true, false, false, false, false},
      {TrainerKind::byte_bpe, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps files from earlier cases out of the fs::exists checks.
    TempDir dir;
    Config config = settings_for(dir, c.trainer);
    config.write_vocab = c.write_vocab;
    config.write_merges = c.write_merges;
    TrainArtifacts artifacts;
    artifacts.vocab = {"<|endoftext|>", "a", "b", "ab"};
    artifacts.scores = {0, -1, -1, -2};
    artifacts.merges = {"a b"};
    artifacts.has_merges = c.has_merges;
    // A preset value checks that a successful write leaves the error string alone.
    std::string err = "untouched";
    ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err));
    EXPECT_EQ(err, "untouched");
    const std::string label = trainer_kind_to_string(c.trainer);
    EXPECT_TRUE(fs::exists(config.output_json)) << label;
    EXPECT_EQ(fs::exists(config.output_vocab), c.expect_vocab) << label;
    EXPECT_EQ(fs::exists(config.output_merges), c.expect_merges) << label;
    if (c.expect_vocab) {
      EXPECT_EQ(read_file(config.output_vocab), R"({"<|endoftext|>":0,"a":1,"b":2,"ab":3})");
    }
    if (c.expect_merges) {
      // merges.txt is a version header line, then one merge per line, each ending in a newline.
      EXPECT_EQ(read_file(config.output_merges), "#version: 0.2\na b\n");
    }
  }
}

TEST(TrainedTokenizerFiles, FailuresStopTheSequence) {
  TempDir dir;
  write_file(dir.file("plain"), "x");
  // Opening a path under a regular file fails with ENOTDIR, giving an error at open time.
  const std::string blocked = dir.file("plain/out");  // parent is a regular file
  TrainArtifacts artifacts;
  artifacts.vocab = {"<|endoftext|>", "a"};
  artifacts.merges = {"a a"};
  artifacts.has_merges = true;

  for (TrainerKind trainer : {TrainerKind::byte_bpe, TrainerKind::bpe, TrainerKind::unigram}) {
    Config config = settings_for(dir, trainer);
    config.write_vocab = config.write_merges = true;
    std::string err;
    config.output_json = blocked;
    EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err));
    EXPECT_EQ(err, "failed to write tokenizer.json: " + blocked + ": Not a directory");
    // After tokenizer.json fails, vocab.json is not attempted.
    EXPECT_FALSE(fs::exists(config.output_vocab));

    // Writes that fail after the open are failures too.
    config.output_json = "/dev/full";
    EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err));
    EXPECT_EQ(err, std::string(trainer == TrainerKind::byte_bpe ? "failed to write" : "failed to flush") +
                       " tokenizer.json: /dev/full: No space left on device");
  }

  Config config = settings_for(dir, TrainerKind::bpe);
  config.write_vocab = config.write_merges = true;
  config.output_vocab = "/dev/full";
  std::string err;
  EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err));
  EXPECT_EQ(err, "failed to write vocab.json: /dev/full: No space left on device");
  // tokenizer.json in `dir` was not created earlier in this test, so its existence shows it was
  // written before vocab.json failed.
  EXPECT_TRUE(fs::exists(config.output_json));
  EXPECT_FALSE(fs::exists(config.output_merges));  // not attempted

  // Restoring the vocab path moves the failure to merges.txt, the last file in the sequence.
  config.output_vocab = dir.file("vocab.json");
  config.output_merges = blocked;
  EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err));
  EXPECT_EQ(err, "failed to write merges.txt: " + blocked + ": Not a directory");

  // A full disk: the reason is the system's.
  config.output_merges = dir.file("merges.txt");
  {
    // While `full` is in scope, writes beyond 10 bytes fail, so tokenizer.json already fails at
    // flush with the system's "File too large"; the limit is lifted before the check below.
    const vornix_test::FileSizeLimit full(10);
    EXPECT_FALSE(write_trained_tokenizer(config, artifacts, err));
  }
  EXPECT_EQ(err, "failed to flush tokenizer.json: " + config.output_json + ": File too large");
}

TEST(TrainedTokenizerFiles, EveryLayoutReadsBack) {
  TempDir dir;
  TrainArtifacts artifacts;
  // The pieces include a quote, a backslash, a control byte and a two-byte character, so escaping
  // has to survive the round trip in every layout.
  artifacts.vocab = {"<|endoftext|>", "<unk>", "a", "b\"", "\xC4\xA0", "\x01\\", "ab\"", "##b\"", "\xC4\xA0" "a"};
  artifacts.scores = {0.0, -1.0, -2.5, -3.25, -12.3456789, -4.0};  // the rest get -10
  artifacts.merges = {"a b\"", "\xC4\xA0 a"};
  artifacts.has_merges = true;
  // The first six scores come back as written, with -12.3456789 rounded to 8 significant digits;
  // the last three pieces have no score and read back as -10.
  const std::vector<double> expected_scores = {0.0, -1.0, -2.5, -3.25, -12.345679, -4.0, -10, -10, -10};

  const struct {
    TrainerKind trainer;
    ModelKind model;
    PreTokenizerKind pre;
    std::string prefix;
  } cases[] = {
      {TrainerKind::byte_bpe, ModelKind::BPE, PreTokenizerKind::ByteLevel, ""},
      {TrainerKind::bpe, ModelKind::BPE, PreTokenizerKind::Whitespace, ""},
      {TrainerKind::wordpiece, ModelKind::WordPiece, PreTokenizerKind::Whitespace, "#\\"},
      {TrainerKind::unigram, ModelKind::Unigram, PreTokenizerKind::Whitespace, "##"},
  };
  for (const auto& c : cases) {
    Config config = settings_for(dir, c.trainer);
    config.special_tokens = {"<|endoftext|>", "<unk>"};
    // C++ "#\\" is the two characters #\, and only the WordPiece case expects to read it back.
    config.wordpiece_continuing_prefix = "#\\";
    std::string err;
    ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;
    TokenizerData data;
    const std::string label = trainer_kind_to_string(c.trainer);
    ASSERT_TRUE(parse_tokenizer_json_content(read_file(config.output_json), data)) << label;
    EXPECT_EQ(data.model_kind, c.model) << label;
    EXPECT_EQ(data.pre_tokenizer_kind, c.pre) << label;
    EXPECT_EQ(data.continuing_subword_prefix, c.prefix) << label;
    // Unigram names its unknown token by id only.
    EXPECT_EQ(data.unk_token, c.trainer == TrainerKind::unigram ? "" : "<unk>") << label;
    ASSERT_EQ(data.vocab.size(), artifacts.vocab.size()) << label;
    for (size_t i = 0; i < artifacts.vocab.size(); ++i) {
      // at() throws if a piece is missing, and each id must equal the piece's position.
      EXPECT_EQ(data.vocab.at(artifacts.vocab[i]), i) << label << " " << i;
    }
    // Both configured specials occur once in the vocabulary, so exactly two added tokens are
    // listed.
    EXPECT_EQ(data.added_tokens.size(), 2u) << label;
    if (c.model == ModelKind::BPE) {
      // Merges split at the first space, so the quote stays in "b\"".
      const std::vector<std::pair<std::string, std::string>> merges = {{"a", "b\""},
                                                                       {"\xC4\xA0", "a"}};
      EXPECT_EQ(data.merges, merges) << label;
    } else {
      EXPECT_TRUE(data.merges.empty()) << label;
    }
    if (c.model == ModelKind::Unigram) {
      ASSERT_EQ(data.unigram_vocab.size(), artifacts.vocab.size());
      for (size_t i = 0; i < artifacts.vocab.size(); ++i) {
        EXPECT_EQ(data.unigram_vocab[i].piece, artifacts.vocab[i]);
        EXPECT_EQ(data.unigram_vocab[i].score, expected_scores[i]) << i;
      }
    } else {
      EXPECT_TRUE(data.unigram_vocab.empty()) << label;
    }
  }
}

}  // namespace
