#pragma once
// The trainer's ".env" keys ("DATA_PATH" through "SPECIAL_TOKENS") applied to
// a Config. Lenient: a value that does not parse keeps the member as it was;
// the form that takes the file as read also says so.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/config.h"
#include "input/env_file.h"

// Applies the known keys of `env` in a fixed order; where two keys set one
// member the later wins when its value parses. Unknown keys are ignored. No
// fix-up or range test is made (the command line makes them).
void apply_env_overrides(Config& config, const std::unordered_map<std::string, std::string>& env);

// apply_env_overrides over the values of `file`, with the same results.
// Appends to `warnings`, in line order, the file's own warnings and one for
// each known key whose value is read in part ("32k" read as 32) or not at
// all ("two", "wordpeice"), naming the file and line, the key and value as
// written, and what the setting holds after it.
void apply_env_overrides(Config& config, const EnvFile& file, std::vector<std::string>& warnings);

// The base-10 count at the start of `text` ("32k" gives 32), or `current`
// when there is none, it overflows, or it carries a minus sign.
uint64_t parse_u64_or(const std::string& text, uint64_t current);

// The trainer named by `text` (the names of parse_trainer_kind), or `current`.
TrainerKind parse_trainer_kind_or(const std::string& text, TrainerKind current);

// "1", "true", "yes", "y", "on" / "0", "false", "no", "n", "off" in any case,
// untrimmed, or `current`.
bool parse_bool_or(const std::string& text, bool current);
