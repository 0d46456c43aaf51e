#pragma once
// The VornixTrain command line: options into a Config, the usage text, and
// the finder of "--env". The parser prints nothing; its caller decides what
// to show for a false result.

#include <string>
#include <vector>

#include "base/config.h"

// Applies the options of argv[1..argc-1] to `config`; members no option names
// keep what they held. An option with a value takes the next argument,
// whatever it looks like. After the last argument: records_per_chunk,
// chunk_docs, unigram_em_iters and unigram_seed_multiplier of 0 become 1, an
// empty wordpiece_continuing_prefix becomes "##", and unigram_prune_ratio must
// lie in (0, 1].
// True when every argument was understood and those checks passed. "-h" or
// "--help" stops the parse: false with `help` set and `err` untouched.
// Otherwise false with `err` holding the first failure ("missing value for
// --x", "invalid --x", "invalid --trainer: name", "unknown argument: arg",
// "--unigram-prune-ratio must be in (0, 1]"); changes made before the failing
// argument stay and no fix-up runs. Counts are strict: a number with a minus
// sign or trailing text is refused.
bool parse_train_args(int argc, const char* const* argv, Config& config, std::string& err,
                      bool& help);

// Writes the usage text to standard error.
void print_train_usage();

// The value of the last "--env" option that has a value, or nullptr. Other
// arguments are passed over uninterpreted, so an "--env" that is the value of
// another option counts too.
const char* find_env_path_arg(int argc, const char* const* argv);

// find_env_path_arg's value, or `fallback` when there is none.
std::string detect_env_path_arg(int argc, const char* const* argv, const std::string& fallback);

// The non-empty pieces of `text` between commas, in order, untrimmed.
std::vector<std::string> split_csv(const std::string& text);
