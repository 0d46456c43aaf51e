/*
 * Maps the trainer's settings-file keys onto Config members through one table, kKeys, whose
 * entries give a key, the form of its value and, for the text, number and flag forms, a pointer to
 * the member it sets. apply_key parses one value by its form and says whether it was read whole,
 * in part or not at all. Both apply_env_overrides overloads walk the table in order, so a later
 * key for the same member overwrites an earlier one; the EnvFile overload turns each partial or
 * failed read into a warning and sorts all warnings by line. The *_or helpers reuse the same
 * parsers for single values with a fallback.
 */
#include "train/env_overrides.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>
#include <vector>

#include "base/number_text.h"
#include "input/env_file.h"

namespace {

// The form picks the parser apply_key uses; kind, ratio and token_list carry no member pointer and
// write config.trainer, config.unigram_prune_ratio and config.special_tokens directly.
enum class Form { text, number, ratio, kind, flag, token_list };

// At most one of the three member pointers is set, the one matching `form`; form_key leaves all
// three null, so apply_key must never dereference a pointer for those forms.
struct EnvKey {
  const char* key;
  Form form;
  std::string Config::*text = nullptr;
  uint64_t Config::*number = nullptr;
  bool Config::*flag = nullptr;
};

constexpr EnvKey text_key(const char* key, std::string Config::*member) {
  return {key, Form::text, member, nullptr, nullptr};
}
constexpr EnvKey number_key(const char* key, uint64_t Config::*member) {
  return {key, Form::number, nullptr, member, nullptr};
}
constexpr EnvKey flag_key(const char* key, bool Config::*member) {
  return {key, Form::flag, nullptr, nullptr, member};
}
constexpr EnvKey form_key(const char* key, Form form) { return {key, form}; }

// Applied in this order, so of two keys for one member the later wins.
constexpr EnvKey kKeys[] = {
    text_key("DATA_PATH", &Config::data_glob),
    text_key("DATA_GLOB", &Config::data_glob),
    text_key("DATA_LIST", &Config::data_list),
    text_key("DATA_URL_LIST", &Config::data_list),
    text_key("TEXT_FIELD", &Config::text_field),
    number_key("VOCAB_SIZE", &Config::vocab_size),
    number_key("MIN_FREQ", &Config::min_freq),
    number_key("MIN_PAIR_FREQ", &Config::min_pair_freq),
    form_key("TRAINER", Form::kind),
    form_key("TRAINER_KIND", Form::kind),
    number_key("CHUNK_FILES", &Config::chunk_files),
    number_key("CHUNK_DOCS", &Config::chunk_docs),
    number_key("RECORDS_PER_CHUNK", &Config::records_per_chunk),
    number_key("QUEUE_CAPACITY", &Config::queue_capacity),
    number_key("TOP_K", &Config::top_k),
    number_key("MAX_CHARS_PER_DOC", &Config::max_chars_per_doc),
    number_key("MAX_TOKEN_LENGTH", &Config::max_token_length),
    number_key("THREADS", &Config::threads),
    number_key("MAX_MEMORY_MB", &Config::max_memory_mb),
    number_key("PAIR_MAX_ENTRIES", &Config::pair_max_entries),
    text_key("OUTPUT_JSON", &Config::output_json),
    text_key("OUTPUT_VOCAB", &Config::output_vocab),
    text_key("OUTPUT_MERGES", &Config::output_merges),
    text_key("UNK_TOKEN", &Config::unk_token),
    text_key("CHUNK_DIR", &Config::chunk_dir),
    flag_key("RESUME", &Config::resume),
    number_key("PROGRESS_INTERVAL", &Config::progress_interval_ms),
    number_key("PROGRESS_INTERVAL_MS", &Config::progress_interval_ms),
    text_key("WORDPIECE_CONTINUING_PREFIX", &Config::wordpiece_continuing_prefix),
    flag_key("PRESCAN_RECORDS", &Config::prescan_records),
    flag_key("PRESCAN", &Config::prescan_records),
    number_key("UNIGRAM_EM_ITERS", &Config::unigram_em_iters),
    number_key("UNIGRAM_SEED_MULTIPLIER", &Config::unigram_seed_multiplier),
    form_key("UNIGRAM_PRUNE_RATIO", Form::ratio),
    form_key("SPECIAL_TOKENS", Form::token_list),
};

// Each char goes through unsigned char before tolower, since a negative char (a byte above 127) is
// not a valid tolower argument.
std::string lower_copy(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A yes or a no (parse_bool_or's words) into `value`; false, `value` as it
// was, for any other text.
bool parse_bool(const std::string& text, bool& value) {
  // Compared after lowering the whole text but without trimming, so "Yes" counts as a yes while "
  // yes" is neither and leaves `value` alone.
  static constexpr const char* kYes[] = {"1", "true", "yes", "y", "on"};
  static constexpr const char* kNo[] = {"0", "false", "no", "n", "off"};
  const std::string lower = lower_copy(text);
  for (const char* yes : kYes) {
    if (lower == yes) {
      value = true;
      return true;
    }
  }
  for (const char* no : kNo) {
    if (lower == no) {
      value = false;
      return true;
    }
  }
  return false;
}

// Unlike the command line's split_csv, the pieces are trimmed.
std::vector<std::string> split_token_list(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  // Runs while start <= size so the piece after the last comma is looked at too; e.g. " a, ,b,"
  // gives "a" and "b", the blank pieces being dropped after trimming, and a text of only commas
  // gives an empty list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string token = trim_copy(text.substr(start, comma - start));
    if (!token.empty()) tokens.push_back(std::move(token));
    start = comma + 1;
  }
  return tokens;
}

enum class Read { whole, in_part, not_at_all };

// A value of a number form: whole when the strict reader takes the text, in
// part when only its start is a number (which the setting then takes).
template <class T>
Read read_number(bool (*whole)(const std::string&, T&), bool (*start)(const std::string&, T&),
                 const std::string& text, T& value) {
  // The strict reader is tried first and the prefix reader only if it refuses; e.g. "32k" fails
  // the strict reader, the prefix reader takes 32, and the result is in_part.
  if (whole(text, value)) return Read::whole;
  return start(text, value) ? Read::in_part : Read::not_at_all;
}

Read apply_key(const EnvKey& key, const std::string& value, Config& config) {
  switch (key.form) {
    case Form::text:
      // Any text is taken as is, the empty one included, so a text key never produces a warning.
      config.*key.text = value;
      return Read::whole;
    case Form::number:
      return read_number(parse_u64_arg, parse_u64_prefix, value, config.*key.number);
    case Form::flag:
      // On a word parse_bool does not know, the flag keeps the value it had.
      return parse_bool(value, config.*key.flag) ? Read::whole : Read::not_at_all;
    case Form::kind:
      return parse_trainer_kind(value, config.trainer) ? Read::whole : Read::not_at_all;
    case Form::ratio:
      // No range test: the command line's check covers what the file gave.
      return read_number(parse_double_arg, parse_double_prefix, value, config.unigram_prune_ratio);
    case Form::token_list: {
      std::vector<std::string> tokens = split_token_list(value);
      // A value with no non-blank token leaves the existing special tokens in place instead of
      // emptying the list.
      if (tokens.empty()) return Read::not_at_all;
      config.special_tokens = std::move(tokens);
      return Read::whole;
    }
  }
  return Read::whole;
}

// What the setting of `key` holds, as a warning shows it.
std::string setting_value(const EnvKey& key, const Config& config) {
  // Read after apply_key has run, so a failed read shows the value that stays and a partial read
  // shows the number that was taken.
  switch (key.form) {
    case Form::text: return config.*key.text;
    case Form::number: return std::to_string(config.*key.number);
    case Form::flag: return config.*key.flag ? "true" : "false";
    case Form::kind: return trainer_kind_to_string(config.trainer);
    case Form::ratio: {
      std::ostringstream out;
      out << config.unigram_prune_ratio;
      return out.str();
    }
    case Form::token_list: {
      std::string list;
      // Tokens are joined with bare commas, no spaces, matching what split_token_list accepts.
      for (const std::string& token : config.special_tokens) list += (list.empty() ? "" : ",") + token;
      return list;
    }
  }
  return "";
}

// What a value of the form is, for a warning of a value that is none.
const char* form_wanted(Form form) {
  // Form::text never reaches a warning, since text is always read whole; it falls through to the
  // generic phrase.
  switch (form) {
    case Form::number: return "a count (digits only, below 2^64)";
    case Form::flag: return "a yes or a no (1, true, yes, y, on / 0, false, no, n, off)";
    case Form::kind: return "a trainer (byte_bpe, bpe, wordpiece, unigram)";
    case Form::ratio: return "a number";
    case Form::token_list: return "a list of tokens";
    case Form::text: break;
  }
  return "a value";
}

}  // namespace

// The Read result is dropped here: values read in part are still applied and unreadable ones are
// skipped, all without a word.
void apply_env_overrides(Config& config, const std::unordered_map<std::string, std::string>& env) {
  for (const EnvKey& key : kKeys) {
    const auto it = env.find(key.key);
    if (it != env.end()) apply_key(key, it->second, config);
  }
}

void apply_env_overrides(Config& config, const EnvFile& file, std::vector<std::string>& warnings) {
  // Starts from a copy of the file's own warnings so that value warnings can be merged with them
  // into one line-ordered list.
  std::vector<EnvWarning> found = file.warnings;
  for (const EnvKey& key : kKeys) {
    const auto it = file.values.find(key.key);
    if (it == file.values.end()) continue;
    const Read read = apply_key(key, it->second, config);
    if (read == Read::whole) continue;
    // The message repeats the key and value as written, e.g. "VOCAB_SIZE=32k is read as 32, the
    // number it starts with".
    const std::string written = std::string(key.key) + "=" + it->second;
    const std::string what =
        read == Read::in_part
            ? written + " is read as " + setting_value(key, config) + ", the number it starts with"
            : written + " is not " + form_wanted(key.form) + ", so the setting stays " +
                  setting_value(key, config);
    found.push_back({file.lines.at(key.key), env_value_place(file, key.key) + ": " + what});
  }
  // The file's own warning of a line comes before the one of its value.
  std::stable_sort(found.begin(), found.end(),
                   [](const EnvWarning& a, const EnvWarning& b) { return a.line < b.line; });
  // Ties on a line keep their insertion order, so value warnings of one line stay in kKeys order.
  for (EnvWarning& warning : found) warnings.push_back(std::move(warning.text));
}

// Only the prefix reader is used, so "32k" quietly yields 32 here, where the EnvFile overload
// would warn.
uint64_t parse_u64_or(const std::string& text, uint64_t current) {
  uint64_t value = current;
  return parse_u64_prefix(text, value) ? value : current;
}

TrainerKind parse_trainer_kind_or(const std::string& text, TrainerKind current) {
  TrainerKind kind = current;
  return parse_trainer_kind(text, kind) ? kind : current;
}

bool parse_bool_or(const std::string& text, bool current) {
  bool value = current;
  return parse_bool(text, value) ? value : current;
}
