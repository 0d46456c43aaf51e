/*
 * Parses the trainer's arguments against one table of option descriptors. Each row gives the
 * option's name, its form and, for text, number or switch forms, a pointer to the Config member it
 * sets. parse_train_args looks each argument up with find_option, sets switches directly and stops
 * on help; for the other forms it takes the next argument and hands it to apply_value. Once every
 * argument is consumed, it runs the fix-ups and the prune-ratio check. The usage text, the --env
 * finder and the comma splitter sit outside that loop.
 */
#include "train/train_command_line.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "base/number_text.h"

namespace {

// How an option is read: text, number, ratio, kind and list take the next argument, while the
// switches and help take none.
enum class Form { text, number, ratio, kind, list, switch_on, switch_off, help };

// One row of the option table: at most one member pointer is set, matching the form, and the forms
// handled by name (ratio, kind, list, help) carry none.
struct TrainOption {
  const char* name;
  Form form;
  std::string Config::*text = nullptr;
  uint64_t Config::*number = nullptr;
  bool Config::*flag = nullptr;
};

constexpr TrainOption text_option(const char* name, std::string Config::*member) {
  return {name, Form::text, member, nullptr, nullptr};
}
constexpr TrainOption number_option(const char* name, uint64_t Config::*member) {
  return {name, Form::number, nullptr, member, nullptr};
}
constexpr TrainOption switch_option(const char* name, bool Config::*member, bool on) {
  return {name, on ? Form::switch_on : Form::switch_off, nullptr, nullptr, member};
}
// Used for forms whose target is fixed in apply_value or parse_train_args, so no member pointer is
// needed.
constexpr TrainOption form_option(const char* name, Form form) { return {name, form}; }

// Searched by exact name in order. "--resume" and "--no-resume" set the same member, so whichever
// comes later on the command line wins.
constexpr TrainOption kOptions[] = {
    text_option("--env", &Config::env_path),
    text_option("--data", &Config::data_glob),
    text_option("--data-list", &Config::data_list),
    text_option("--text-field", &Config::text_field),
    form_option("--trainer", Form::kind),
    number_option("--vocab-size", &Config::vocab_size),
    number_option("--min-freq", &Config::min_freq),
    number_option("--min-pair-freq", &Config::min_pair_freq),
    number_option("--chunk-files", &Config::chunk_files),
    number_option("--chunk-docs", &Config::chunk_docs),
    number_option("--records-per-chunk", &Config::records_per_chunk),
    number_option("--top-k", &Config::top_k),
    text_option("--chunk-dir", &Config::chunk_dir),
    switch_option("--resume", &Config::resume, true),
    switch_option("--no-resume", &Config::resume, false),
    number_option("--progress-interval", &Config::progress_interval_ms),
    number_option("--max-chars", &Config::max_chars_per_doc),
    number_option("--threads", &Config::threads),
    number_option("--queue-capacity", &Config::queue_capacity),
    switch_option("--prescan", &Config::prescan_records, true),
    switch_option("--no-prescan", &Config::prescan_records, false),
    number_option("--max-memory-mb", &Config::max_memory_mb),
    number_option("--pair-max-entries", &Config::pair_max_entries),
    number_option("--max-token-length", &Config::max_token_length),
    number_option("--unigram-iters", &Config::unigram_em_iters),
    number_option("--unigram-seed-mult", &Config::unigram_seed_multiplier),
    form_option("--unigram-prune-ratio", Form::ratio),
    text_option("--wordpiece-prefix", &Config::wordpiece_continuing_prefix),
    text_option("--output", &Config::output_json),
    text_option("--vocab", &Config::output_vocab),
    text_option("--merges", &Config::output_merges),
    switch_option("--no-vocab", &Config::write_vocab, false),
    switch_option("--no-merges", &Config::write_merges, false),
    form_option("--special-tokens", Form::list),
    form_option("-h", Form::help),
    form_option("--help", Form::help),
};

// Kept apart from kOptions, so adding an option to one leaves the other unchanged.
constexpr const char* kUsage[] = {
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

// A linear search with exact comparison, so prefixes, "--name=value" forms and abbreviations match
// nothing.
const TrainOption* find_option(const char* arg) {
  for (const TrainOption& option : kOptions) {
    if (std::strcmp(arg, option.name) == 0) return &option;
  }
  return nullptr;
}

// The argument after the option at `index`, which becomes the current one.
bool next_train_arg_value(int argc, const char* const* argv, int& index, std::string& value,
                          std::string& err) {
  if (index + 1 >= argc) {
    err = std::string("missing value for ") + argv[index];
    return false;
  }
  // Advancing index here makes the caller's loop skip the value, so a value that looks like an
  // option is taken as plain text; "--output --help" sets output_json to "--help".
  value = argv[++index];
  return true;
}

// Runs after every argument, so it also covers values that came from the env file before parsing
// began.
void apply_fixups(Config& config) {
  for (uint64_t Config::*member : {&Config::records_per_chunk, &Config::chunk_docs,
                                   &Config::unigram_em_iters, &Config::unigram_seed_multiplier}) {
    if (config.*member == 0) config.*member = 1;
  }
  if (config.wordpiece_continuing_prefix.empty()) config.wordpiece_continuing_prefix = "##";
}

// Applies one option's value. False with `err` set when the value is bad.
bool apply_value(const TrainOption& option, const std::string& value, Config& config,
                 std::string& err) {
  // Switch and help forms never reach this switch, because parse_train_args handles them before
  // reading a value; the default case only completes the switch.
  switch (option.form) {
    case Form::text:
      config.*option.text = value;
      return true;
    case Form::number:
      // The message names the option: "--threads x" gives "invalid --threads".
      if (parse_u64_arg(value, config.*option.number)) return true;
      err = std::string("invalid ") + option.name;
      return false;
    case Form::ratio:
      // "inf" or "nan" is stored before it is refused: the record keeps every
      // change up to the failing argument.
      if (parse_double_arg(value, config.unigram_prune_ratio) &&
          std::isfinite(config.unigram_prune_ratio)) {
        return true;
      }
      err = "invalid --unigram-prune-ratio";
      return false;
    case Form::kind:
      if (parse_trainer_kind(value, config.trainer)) return true;
      err = "invalid --trainer: " + value;
      return false;
    case Form::list: {
      // An empty or all-comma list such as ",," leaves the existing special tokens as they were
      // instead of clearing them.
      std::vector<std::string> tokens = split_csv(value);
      if (!tokens.empty()) config.special_tokens = std::move(tokens);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

bool parse_train_args(int argc, const char* const* argv, Config& config, std::string& err,
                      bool& help) {
  // Resetting help keeps a stale true from an earlier call out of a failure that is not a help
  // request.
  help = false;
  for (int i = 1; i < argc; ++i) {
    const TrainOption* option = find_option(argv[i]);
    if (option == nullptr) {
      err = std::string("unknown argument: ") + argv[i];
      return false;
    }
    switch (option->form) {
      case Form::switch_on:
      case Form::switch_off:
        // Switches take no value, so the loop moves on without reading the next argument.
        config.*option->flag = option->form == Form::switch_on;
        continue;
      case Form::help:
        help = true;
        // Returning at once leaves the later arguments unapplied, even unknown ones, and skips the
        // fix-ups.
        return false;
      default:
        break;
    }
    std::string value;
    if (!next_train_arg_value(argc, argv, i, value, err)) {
      // A missing count or ratio is reported as invalid rather than missing: a trailing
      // "--threads" gives "invalid --threads", while other forms keep "missing value for --x".
      if (option->form == Form::number) err = std::string("invalid ") + option->name;
      if (option->form == Form::ratio) err = "invalid --unigram-prune-ratio";
      return false;
    }
    if (!apply_value(*option, value, config, err)) return false;
  }
  // The fix-ups run before the range check, and only when every argument applied.
  apply_fixups(config);
  const double ratio = config.unigram_prune_ratio;
  // The check covers the value whatever set it, the env file or an option; 1.0 passes, while 0 and
  // 1.5 fail.
  if (!(ratio > 0.0 && ratio <= 1.0)) {  // written so that NaN fails too
    err = "--unigram-prune-ratio must be in (0, 1]";
    return false;
  }
  return true;
}

void print_train_usage() {
  for (const char* line : kUsage) std::cerr << line << '\n';
}

const char* find_env_path_arg(int argc, const char* const* argv) {
  const char* found = nullptr;
  // The i + 1 < argc bound skips a trailing "--env" that has no value, and the ++i consumes the
  // value, so "--env --env x" yields "--env".
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--env") == 0) found = argv[++i];
  }
  return found;
}

std::string detect_env_path_arg(int argc, const char* const* argv, const std::string& fallback) {
  const char* found = find_env_path_arg(argc, argv);
  return found != nullptr ? std::string(found) : fallback;
}

std::vector<std::string> split_csv(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  // Each comma closes the current piece, and empty pieces are dropped, so "a,,b," gives "a" and
  // "b".
  for (char c : text) {
    if (c != ',') {
      piece += c;
      continue;
    }
    // The clear is needed because a moved-from string's contents are unspecified.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    piece.clear();
  }
  // The text after the last comma has no closing comma, so it is flushed here.
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}
