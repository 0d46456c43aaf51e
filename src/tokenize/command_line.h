#pragma once
// The VornixTokenize command line: options into an Args record and the usage
// text. Unlike the trainer's parser this one prints its own messages.

#include <cstdint>
#include <string>
#include <vector>

#include "tokenize/args.h"

namespace vornix::tokenize {

// Applies the options of argv[1..argc-1] to `args`; members no option names
// keep what they held, and no member is adjusted afterwards. An option with a
// value takes the next argument, whatever it looks like; "--" is skipped.
// True when every argument was understood. "-h" / "--help" prints the usage
// text and gives false with `help` set. The first bad argument gives false
// after one line on standard error ("Missing value for --x", "Invalid --x: "
// + value, or "Unknown argument: " + arg followed by the usage text).
// Counts are strict (parse_u64_arg: no minus sign, no trailing text);
// --max-tokens-per-shard also refuses 0.
bool parse_args(int argc, const char* const* argv, Args& args, bool& help);

// The VornixTokenize program's command line: parse_args, and then a
// settings file that --env-file names must open (env_file_opens), else false
// after "failed to open env file: " + the path on standard error. The
// default ".env" may be absent. On success each of
// tokenize_settings_warnings (by option names) is printed as a "warning: "
// line; the settings stay as given.
bool parse_program_args(int argc, const char* const* argv, Args& args, bool& help);

// parse_args for callers that need not tell a help request from an error.
bool parse_args(int argc, const char* const* argv, Args& args);

// Writes the usage text to standard error.
void print_usage();

// parse_u64_arg through a zeroed temporary: the same result, `value` written
// only on success.
bool parse_size_arg(const std::string& text, uint64_t& value);

// The data files a pattern names, as expand_data_glob finds them (the other
// data suffixes tried when the pattern itself matches nothing). Fails as
// expand_data_glob does when a folder of the walk cannot be read.
bool expand_data_files(const std::string& pattern, std::vector<std::string>& paths,
                       std::string& err);

}  // namespace vornix::tokenize
