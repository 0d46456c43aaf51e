#pragma once
// Tokenization settings that the job applies as given although their writer
// likely meant something else: warned of, never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/setting_names.h"
#include "tokenize/args.h"

namespace vornix::tokenize {

// One text each, naming the settings as `names` says with their values: a
// max_docs that is not 0 (stored only: every document is tokenized), and
// what document_bounds_warning says of min_chars and max_chars.
std::vector<std::string> tokenize_settings_warnings(const Args& args, SettingNames names);

// When min_chars is above a max_chars that is not 0, so that every document
// kept is cut to fewer code points than the shortest one kept: a text naming
// both; else "".
std::string document_bounds_warning(uint64_t min_chars, uint64_t max_chars, SettingNames names);

}  // namespace vornix::tokenize
