/*
 * Parses the VornixTokenize command line against a fixed table: each kOptions entry pairs an exact
 * option string with a Form and a pointer to the Args member it writes. parse_options walks argv
 * once. It finds each argument by exact comparison, takes the next argument as the value where the
 * form needs one, and writes through the member pointer. It stops at the first error or help
 * request. parse_program_args adds the settings-file check and the warnings on top, and
 * print_usage writes the separate kUsage text.
 */
#include "tokenize/command_line.h"

#include <cstring>
#include <iostream>

#include "input/env_file.h"
#include "input/glob.h"
#include "tokenize/settings_warnings.h"

namespace vornix::tokenize {
namespace {

// How an entry is applied: text and number consume the following argument, the two switch forms
// store true or false into one bool, skip ignores the argument, and help ends parsing.
enum class Form { text, number, switch_on, switch_off, skip, help };

using NumberReader = bool (*)(const std::string&, uint64_t&);

// Only the member pointer that its form uses is set; the others stay null, so parse_options reads
// only the pointer that matches the form.
struct TokenizeOption {
  const char* name;
  Form form;
  std::string Args::*text = nullptr;
  uint64_t Args::*number = nullptr;
  NumberReader read_number = nullptr;
  bool Args::*flag = nullptr;
};

constexpr TokenizeOption text_option(const char* name, std::string Args::*member) {
  return {name, Form::text, member, nullptr, nullptr, nullptr};
}
constexpr TokenizeOption number_option(const char* name, uint64_t Args::*member,
                                       NumberReader reader) {
  return {name, Form::number, nullptr, member, reader, nullptr};
}
constexpr TokenizeOption switch_option(const char* name, bool Args::*member, bool on) {
  return {name, on ? Form::switch_on : Form::switch_off, nullptr, nullptr, nullptr, member};
}
// Entries built here carry no member pointer at all, which is why the skip and help cases in
// parse_options touch no member.
constexpr TokenizeOption form_option(const char* name, Form form) { return {name, form}; }

// Each switch pair writes one bool, so the later of the two on a line wins: "--no-eos --add-eos"
// leaves add_eos true. Names must stay unique, since find_option returns the first entry that
// matches.
constexpr TokenizeOption kOptions[] = {
    text_option("--env-file", &Args::env_file),
    text_option("--data-glob", &Args::data_glob),
    text_option("--data-list", &Args::data_list),
    text_option("--text-field", &Args::text_field),
    text_option("--tokenizer", &Args::tokenizer_path),
    text_option("--out-dir", &Args::out_dir),
    number_option("--max-tokens-per-shard", &Args::max_tokens_per_shard, parse_u64_arg),
    number_option("--encode-batch-size", &Args::encode_batch_size, parse_size_arg),
    number_option("--min-chars", &Args::min_chars, parse_size_arg),
    number_option("--max-chars", &Args::max_chars, parse_size_arg),
    number_option("--max-docs", &Args::max_docs, parse_u64_arg),
    switch_option("--add-eos", &Args::add_eos, true),
    switch_option("--no-eos", &Args::add_eos, false),
    text_option("--eos-token", &Args::eos_token),
    text_option("--bos-token", &Args::bos_token),
    number_option("--threads", &Args::threads, parse_size_arg),
    number_option("--cache-max-entries", &Args::cache_max_entries, parse_size_arg),
    number_option("--max-memory-mb", &Args::max_memory_mb, parse_size_arg),
    switch_option("--prescan", &Args::prescan_records, true),
    switch_option("--no-prescan", &Args::prescan_records, false),
    switch_option("--resume", &Args::resume, true),
    switch_option("--no-resume", &Args::resume, false),
    number_option("--progress-every", &Args::progress_every, parse_u64_arg),
    form_option("--", Form::skip),
    form_option("-h", Form::help),
    form_option("--help", Form::help),
};

// Held apart from kOptions; adding or renaming an option in one table changes nothing in the
// other.
constexpr const char* kUsage[] = {
    "VornixTokenize: tokenize json/jsonl/json.gz/jsonl.gz/json.xz/jsonl.xz/parquet to train shards",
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
    "  --cache-max-entries <n>      Max in-memory token-piece cache entries per worker (default: 50000, 0=disable)",
    "  --max-memory-mb <n>          Soft memory cap for per-file processing (default: 0=unlimited)",
    "  --prescan / --no-prescan     Optional pre-scan docs for stable ETA/docs total (default: off)",
    "  --resume / --no-resume       Reuse completed-file list for resume (default: on)",
    "  --progress-every <n>         CLI compatibility only (unused)",
    "  --help                       Show this help",
};

// Matching is exact and case-sensitive with no "=value" form, so "--threads=4" gives nullptr and
// is reported as an unknown argument.
const TokenizeOption* find_option(const char* arg) {
  for (const TokenizeOption& option : kOptions) {
    if (std::strcmp(arg, option.name) == 0) return &option;
  }
  return nullptr;
}

// The argument after the option at `index`, which becomes the current one.
bool next_arg_value(int& index, int argc, const char* const* argv, std::string& value) {
  // An option that is the last argument has no value; argv[index] still names the option for the
  // message.
  if (index + 1 >= argc) {
    std::cerr << "Missing value for " << argv[index] << '\n';
    return false;
  }
  // Advancing index makes the outer loop skip the value, which is taken as is: "--out-dir
  // --resume" sets out_dir to the text "--resume".
  value = argv[++index];
  return true;
}

// parse_args, and whether an option named the settings file.
bool parse_options(int argc, const char* const* argv, Args& args, bool& help, bool& env_named) {
  // Both outputs are reset first, so a caller's earlier values never survive into this parse.
  help = false;
  env_named = false;
  for (int i = 1; i < argc; ++i) {
    const TokenizeOption* option = find_option(argv[i]);
    if (option == nullptr) {
      std::cerr << "Unknown argument: " << argv[i] << '\n';
      print_usage();
      return false;
    }
    std::string value;
    switch (option->form) {
      case Form::switch_on:
      case Form::switch_off:
        args.*option->flag = option->form == Form::switch_on;
        break;
      case Form::skip:
        break;
      case Form::help:
        print_usage();
        help = true;
        // Arguments after the help request are never looked at, so a bad one after "--help" still
        // gives the usage text and no error line.
        return false;
      case Form::text:
        if (!next_arg_value(i, argc, argv, value)) return false;
        args.*option->text = value;
        // Compared by member pointer, so naming --env-file counts even when its value is the
        // default ".env"; parse_program_args then requires that file to open.
        env_named = env_named || option->text == &Args::env_file;
        break;
      case Form::number: {
        if (!next_arg_value(i, argc, argv, value)) return false;
        uint64_t number = 0;
        // A shard limit of 0 could place no token at all.
        const bool zero_refused = option->number == &Args::max_tokens_per_shard;
        // The reader is per entry (parse_u64_arg or parse_size_arg, both strict); only the shard
        // limit also refuses a parsed 0, so "--threads 0" passes while "--max-tokens-per-shard 0"
        // fails.
        if (!option->read_number(value, number) || (zero_refused && number == 0)) {
          std::cerr << "Invalid " << option->name << ": " << value << '\n';
          return false;
        }
        args.*option->number = number;
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Drops env_named, so this form never checks the settings file.
bool parse_args(int argc, const char* const* argv, Args& args, bool& help) {
  bool env_named = false;
  return parse_options(argc, argv, args, help, env_named);
}

bool parse_program_args(int argc, const char* const* argv, Args& args, bool& help) {
  bool env_named = false;
  if (!parse_options(argc, argv, args, help, env_named)) return false;
  // A mistyped --env-file would otherwise run on no settings file and
  // report the inputs as missing.
  if (env_named && !env_file_opens(args.env_file)) {
    std::cerr << "failed to open env file: " << args.env_file << '\n';
    return false;
  }
  // Reached only after parsing and the file check succeeded; the warnings are printed but change
  // neither args nor the result.
  for (const std::string& warning : tokenize_settings_warnings(args, SettingNames::options)) {
    std::cerr << "warning: " << warning << '\n';
  }
  return true;
}

bool parse_args(int argc, const char* const* argv, Args& args) {
  bool help = false;
  return parse_args(argc, argv, args, help);
}

void print_usage() {
  for (const char* line : kUsage) std::cerr << line << '\n';
}

bool parse_size_arg(const std::string& text, uint64_t& value) {
  uint64_t parsed = 0;
  if (!parse_u64_arg(text, parsed)) return false;
  value = parsed;
  return true;
}

bool expand_data_files(const std::string& pattern, std::vector<std::string>& paths,
                       std::string& err) {
  return expand_data_glob(pattern, paths, err);
}

}  // namespace vornix::tokenize
