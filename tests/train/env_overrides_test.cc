/*
 * Checks how apply_env_overrides maps environment-style key/value pairs onto Config. Text keys are
 * taken as given; number keys read leading digits; flags, trainer kinds, the ratio and special
 * tokens have their own parsing; a value that does not parse keeps the earlier setting.
 * config_text renders the whole Config, so comparing it catches any field changed by mistake. The
 * last tests feed the same rules through the env-file reader and the warning form, which reports
 * values read in part or not at all.
 */
#include "train/env_overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/env_file.h"
#include "support/config_text.h"
#include "support/test_files.h"

namespace {

using Env = std::unordered_map<std::string, std::string>;
using vornix_test::config_text;

// Each case copies `start` and applies the overrides to the copy, so cases never leak into each
// other.
Config applied(const Env& env, const Config& start = Config()) {
  Config c = start;
  apply_env_overrides(c, env);
  return c;
}

TEST(EnvOverrides, EmptyAndUnknownKeysChangeNothing) {
  EXPECT_EQ(config_text(applied({})), config_text(Config()));
  // Keys match case-sensitively (lowercase vocab_size does nothing), and unrecognised keys are
  // ignored.
  EXPECT_EQ(config_text(applied({{"vocab_size", "9"}, {"VOCAB", "9"}, {"ENV_PATH", "x"},
                                 {"WRITE_VOCAB", "0"}, {"INPUT_ENTRIES", "a"}})),
            config_text(Config()));
}

// Two keys can alias one member, and an empty value still replaces the default.
TEST(EnvOverrides, TextKeysTakeTheValueEvenEmpty) {
  const struct {
    const char* key;
    std::string Config::*member;
  } keys[] = {
      {"DATA_PATH", &Config::data_glob},
      {"DATA_GLOB", &Config::data_glob},
      {"DATA_LIST", &Config::data_list},
      {"DATA_URL_LIST", &Config::data_list},
      {"TEXT_FIELD", &Config::text_field},
      {"OUTPUT_JSON", &Config::output_json},
      {"OUTPUT_VOCAB", &Config::output_vocab},
      {"OUTPUT_MERGES", &Config::output_merges},
      {"UNK_TOKEN", &Config::unk_token},
      {"CHUNK_DIR", &Config::chunk_dir},
      {"WORDPIECE_CONTINUING_PREFIX", &Config::wordpiece_continuing_prefix},
  };
  for (const auto& k : keys) {
    for (const std::string value : {"some value", ""}) {
      Config want;
      want.*k.member = value;
      EXPECT_EQ(config_text(applied({{k.key, value}})), config_text(want)) << k.key;
    }
  }
}

// Leading decimal digits are read and the rest is dropped, so "32k" gives 32, and a plus sign is
// allowed. No digits, a minus sign, or a value past UINT64_MAX keeps the earlier 777.
TEST(EnvOverrides, NumberKeysAreLenient) {
  const struct {
    const char* key;
    uint64_t Config::*member;
  } keys[] = {
      {"VOCAB_SIZE", &Config::vocab_size},
      {"MIN_FREQ", &Config::min_freq},
      {"MIN_PAIR_FREQ", &Config::min_pair_freq},
      {"CHUNK_FILES", &Config::chunk_files},
      {"CHUNK_DOCS", &Config::chunk_docs},
      {"RECORDS_PER_CHUNK", &Config::records_per_chunk},
      {"QUEUE_CAPACITY", &Config::queue_capacity},
      {"TOP_K", &Config::top_k},
      {"MAX_CHARS_PER_DOC", &Config::max_chars_per_doc},
      {"MAX_TOKEN_LENGTH", &Config::max_token_length},
      {"THREADS", &Config::threads},
      {"MAX_MEMORY_MB", &Config::max_memory_mb},
      {"PAIR_MAX_ENTRIES", &Config::pair_max_entries},
      {"PROGRESS_INTERVAL", &Config::progress_interval_ms},
      {"PROGRESS_INTERVAL_MS", &Config::progress_interval_ms},
      {"UNIGRAM_EM_ITERS", &Config::unigram_em_iters},
      {"UNIGRAM_SEED_MULTIPLIER", &Config::unigram_seed_multiplier},
  };
  const struct {
    const char* value;
    uint64_t want;  // 777: the member kept its earlier value
  } values[] = {
      {"32k", 32}, {"0", 0}, {"+8", 8}, {"18446744073709551615", UINT64_MAX},
      {"abc", 777}, {"", 777}, {"18446744073709551616", 777},
      {"-1", 777}, {"-5 threads", 777},  // a minus sign would wrap to 2^64 - 5
  };
  for (const auto& k : keys) {
    for (const auto& v : values) {
      Config start;
      start.*k.member = 777;
      Config want = start;
      want.*k.member = v.want;  // no fix-up: a 0 stays 0
      EXPECT_EQ(config_text(applied({{k.key, v.value}}, start)), config_text(want))
          << k.key << "=" << v.value;
    }
  }
}

// Flag words are matched without regard to case. Anything else, including a leading space or "2",
// keeps the earlier value. PRESCAN and PRESCAN_RECORDS both set prescan_records.
TEST(EnvOverrides, FlagsKindsAndRatio) {
  const struct {
    const char* value;
    int want;  // -1: kept
  } flags[] = {{"1", 1},   {"TRUE", 1},  {"Yes", 1},  {"y", 1},      {"ON", 1},
               {"0", 0},   {"false", 0}, {"No", 0},   {"N", 0},      {"off", 0},
               {"maybe", -1}, {"", -1},  {" yes", -1}, {"2", -1}};
  for (const char* key : {"RESUME", "PRESCAN_RECORDS", "PRESCAN"}) {
    bool Config::*member = std::string(key) == "RESUME" ? &Config::resume : &Config::prescan_records;
    for (const bool before : {false, true}) {
      for (const auto& f : flags) {
        Config start;
        start.*member = before;
        const bool want = f.want < 0 ? before : f.want == 1;
        EXPECT_EQ(applied({{key, f.value}}, start).*member, want) << key << "=" << f.value;
      }
    }
  }

  // Trainer names take aliases in any case, so "Unigram_LM" gives unigram and "WP" gives
  // wordpiece. Unknown, space-led or empty names keep bpe.
  for (const char* key : {"TRAINER", "TRAINER_KIND"}) {
    EXPECT_EQ(applied({{key, "Unigram_LM"}}).trainer, TrainerKind::unigram) << key;
    EXPECT_EQ(applied({{key, "WP"}}).trainer, TrainerKind::wordpiece) << key;
    Config start;
    start.trainer = TrainerKind::bpe;
    for (const char* bad : {"sentencepiece", " bpe", ""}) {
      EXPECT_EQ(applied({{key, bad}}, start).trainer, TrainerKind::bpe) << key << "=" << bad;
    }
  }

  // The ratio reads a leading number, so "0.5abc" gives 0.5 and negatives pass. Out-of-range
  // "1e999" keeps 0.75, while nan and inf are taken.
  const struct {
    const char* value;
    double want;  // 0.75: kept
  } ratios[] = {{"2", 2.0},       {"0.5abc", 0.5}, {"-3", -3.0}, {"0", 0.0},
                {"abc", 0.75},    {"", 0.75},      {"1e999", 0.75}};
  for (const auto& r : ratios) {
    EXPECT_EQ(applied({{"UNIGRAM_PRUNE_RATIO", r.value}}).unigram_prune_ratio, r.want) << r.value;
  }
  EXPECT_TRUE(std::isnan(applied({{"UNIGRAM_PRUNE_RATIO", "nan"}}).unigram_prune_ratio));
  EXPECT_TRUE(std::isinf(applied({{"UNIGRAM_PRUNE_RATIO", "inf"}}).unigram_prune_ratio));
}

// The value is split on commas and each piece is trimmed of whitespace such as \t, \v, \f and \r.
// Empty pieces are dropped, and spaces inside a token stay.
TEST(EnvOverrides, SpecialTokensAreTrimmedPieces) {
  const struct {
    std::string value;
    std::vector<std::string> want;
  } cases[] = {
      {"a, ,b ,", {"a", "b"}},
      {"\t<pad>\v,\f<eos>\r", {"<pad>", "<eos>"}},
      {"<a b>", {"<a b>"}},
      {"", {"<s>"}},  // nothing left: the earlier list stays
      {",", {"<s>"}},
      {" , ,", {"<s>"}},
  };
  Config start;
  start.special_tokens = {"<s>"};
  for (const auto& c : cases) {
    EXPECT_EQ(applied({{"SPECIAL_TOKENS", c.value}}, start).special_tokens, c.want) << c.value;
  }
}

// The later key of each pair overrides the earlier one. The env is an unordered map, so that order
// comes from apply_env_overrides itself. An empty text value counts as parsed, while a bad number,
// trainer or flag leaves the earlier key's result.
TEST(EnvOverrides, LaterKeyWinsOnlyWhenItParses) {
  const struct {
    Env env;
    std::string Config::*text;
    std::string text_want;
  } text_pairs[] = {
      {{{"DATA_PATH", "a/*"}, {"DATA_GLOB", "b/*"}}, &Config::data_glob, "b/*"},
      {{{"DATA_PATH", "a/*"}}, &Config::data_glob, "a/*"},
      {{{"DATA_PATH", "a/*"}, {"DATA_GLOB", ""}}, &Config::data_glob, ""},
      {{{"DATA_LIST", "l.txt"}, {"DATA_URL_LIST", "https://x/l.txt"}}, &Config::data_list,
       "https://x/l.txt"},
  };
  for (const auto& p : text_pairs) EXPECT_EQ(applied(p.env).*p.text, p.text_want);

  EXPECT_EQ(applied({{"TRAINER", "bpe"}, {"TRAINER_KIND", "Unigram"}}).trainer,
            TrainerKind::unigram);
  EXPECT_EQ(applied({{"TRAINER", "bpe"}, {"TRAINER_KIND", "nope"}}).trainer, TrainerKind::bpe);
  EXPECT_EQ(applied({{"PROGRESS_INTERVAL", "5"}, {"PROGRESS_INTERVAL_MS", "7"}})
                .progress_interval_ms,
            7u);
  EXPECT_EQ(applied({{"PROGRESS_INTERVAL", "5"}, {"PROGRESS_INTERVAL_MS", "x"}})
                .progress_interval_ms,
            5u);
  EXPECT_FALSE(applied({{"PRESCAN_RECORDS", "yes"}, {"PRESCAN", "no"}}).prescan_records);
  EXPECT_TRUE(applied({{"PRESCAN_RECORDS", "yes"}, {"PRESCAN", "perhaps"}}).prescan_records);
}

// Shows the file reader skipping # lines, accepting CRLF endings and spaces around '=', and
// stripping matching quotes only.
TEST(EnvOverrides, ThroughTheFileReader) {
  vornix_test::TempDir dir;
  const std::string path = dir.file(".env");
  vornix_test::write_file(path,
                          "\xEF\xBB\xBF" "VOCAB_SIZE=300\r\n"
                          "# TRAINER=bpe\n"
                          "TRAINER = 'wordpiece'\n"
                          "DATA_PATH=\"corpus dir/*.jsonl\"\n"
                          "SPECIAL_TOKENS=\"<pad>, <eos>\"\n"
                          "OUTPUT_JSON=''\n"
                          "UNK_TOKEN='<unk>\"\n"
                          "THREADS=2\n"
                          "THREADS=-1\n");  // the last line wins, and keeps the default
  Config want;
  want.vocab_size = 300;
  want.trainer = TrainerKind::wordpiece;
  want.data_glob = "corpus dir/*.jsonl";
  want.special_tokens = {"<pad>", "<eos>"};
  want.output_json = "";
  want.unk_token = "'<unk>\"";  // mismatched quotes stay
  EXPECT_EQ(config_text(applied(read_env_file(path))), config_text(want));
}

// The values read in part or not at all keep the results above, and each
// gets one warning naming the file and line, the key and value as written,
// and what the setting holds after it; a value read whole gets none.
TEST(EnvOverrides, WarnsOfValuesReadInPartOrNotAtAll) {
  vornix_test::TempDir dir;
  const std::string path = dir.file("train.env");
  struct Case {
    std::string line;  // the third line of the file
    std::vector<std::string> warned;  // besides path:3, or none
  } cases[] = {
      {"TRAINER=wordpeice", {"TRAINER=wordpeice", "byte_bpe"}},
      {"TRAINER_KIND=bpe # comment", {"TRAINER_KIND=bpe # comment", "byte_bpe"}},
      {"TRAINER=\"bpe", {"TRAINER=\"bpe", "byte_bpe"}},
      {"THREADS=two", {"THREADS=two", "stays 0"}},
      {"VOCAB_SIZE=32k", {"VOCAB_SIZE=32k", "read as 32"}},
      {"VOCAB_SIZE=99999999999999999999", {"VOCAB_SIZE=99999999999999999999", "stays 50000"}},
      {"RESUME=maybe", {"RESUME=maybe", "stays true"}},
      {"UNIGRAM_PRUNE_RATIO=0.5x", {"UNIGRAM_PRUNE_RATIO=0.5x", "read as 0.5"}},
      {"UNIGRAM_PRUNE_RATIO=half", {"UNIGRAM_PRUNE_RATIO=half", "stays 0.75"}},
      {"SPECIAL_TOKENS= , ", {"SPECIAL_TOKENS=", "<|endoftext|>"}},
      {"TRAINER=WordPiece", {}},
      {"VOCAB_SIZE=+300", {}},
      {"UNIGRAM_PRUNE_RATIO=1e-1", {}},
      {"PRESCAN=off", {}},
      {"DATA_PATH=", {}},
      {"SPECIAL_TOKENS=<s>, </s>", {}},
  };
  for (const Case& c : cases) {
    vornix_test::write_file(path, "# settings\nTOP_K=7\n" + c.line + "\n");
    // read_env_settings keeps the file's own warnings, and apply_env_overrides appends its own
    // after them in the same vector.
    const EnvFile file = read_env_settings(path);
    Config config;
    std::vector<std::string> warnings;
    apply_env_overrides(config, file, warnings);
    // The results stay those of the map form.
    EXPECT_EQ(config_text(config), config_text(applied(read_env_file(path)))) << c.line;
    EXPECT_EQ(config.top_k, 7u);
    // The file's own warnings come first, in line order.
    ASSERT_GE(warnings.size(), file.warnings.size());
    for (size_t i = 0; i < file.warnings.size(); ++i) EXPECT_EQ(warnings[i], file.warnings[i].text);
    // A value read whole adds nothing beyond the file's warnings.
    if (c.warned.empty()) {
      EXPECT_EQ(warnings.size(), file.warnings.size()) << c.line << ": " << warnings.back();
      continue;
    }
    ASSERT_EQ(warnings.size(), file.warnings.size() + 1) << c.line;
    EXPECT_EQ(warnings.back().rfind(path + ":3: ", 0), 0u) << warnings.back();
    // Each message names the kept or partly read value as the setting shows it, such as threads
    // staying 0 or vocab_size staying 50000.
    for (const std::string& part : c.warned) {
      EXPECT_NE(warnings.back().find(part), std::string::npos) << warnings.back() << "\nlacks " << part;
    }
  }
}

}  // namespace
