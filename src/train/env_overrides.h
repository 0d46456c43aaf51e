#pragma once
// The trainer's ".env" keys ("DATA_PATH" through "SPECIAL_TOKENS") applied to
// a Config. Lenient: a value that does not parse keeps the member as it was,
// and nothing is reported.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/config.h"

// Applies the known keys of `env` in a fixed order; where two keys set one
// member the later wins when its value parses. Unknown keys are ignored. No
// fix-up or range test is made (the command line makes them).
void apply_env_overrides(Config& config, const std::unordered_map<std::string, std::string>& env);

// The base-10 count at the start of `text` ("32k" gives 32), or `current`
// when there is none, it overflows, or it carries a minus sign.
uint64_t parse_u64_or(const std::string& text, uint64_t current);

// The trainer named by `text` (the names of parse_trainer_kind), or `current`.
TrainerKind parse_trainer_kind_or(const std::string& text, TrainerKind current);

// "1", "true", "yes", "y", "on" / "0", "false", "no", "n", "off" in any case,
// untrimmed, or `current`.
bool parse_bool_or(const std::string& text, bool current);
