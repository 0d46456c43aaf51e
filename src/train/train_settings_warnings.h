#pragma once
// Training settings that the job applies as given although their writer
// likely meant something else: warned of, never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/setting_names.h"

struct Config;

// One text for each special token that begins or ends with a blank, which
// stays part of the token (the command line splits "<s>, </s>" into "<s>"
// and " </s>"), naming the setting as `names` says and the token.
std::vector<std::string> train_settings_warnings(const Config& config, SettingNames names);

// When the trained vocabulary holds more than vocab_size tokens (no trainer
// goes below its alphabet and the special tokens): a text naming the size
// asked and the size reached; else "".
std::string vocab_size_warning(const Config& config, uint64_t reached);
