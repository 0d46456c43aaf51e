#pragma once
// The settings of a VornixTrain run, gathered the way the program does it:
// the ".env" file first, then the options, so options win over the file and
// the command line's fix-ups and checks cover values from both.

#include <string>
#include <vector>

#include "base/config.h"

// Reads the ".env" file named by the last "--env" option (else
// config.env_path), applies its keys with apply_env_overrides, then the
// options with parse_train_args, whose result, `err` and `help` it returns.
// A file named by "--env" must be readable: otherwise false with "failed to
// open env file: " + path (unless the options ask for help). A missing
// default file is passed over silently. `warnings` takes what the file and
// the options set other than their writer likely meant (the file's with its
// path and line, in line order, then the options'), to be printed; the
// settings keep what the file and options say.
bool load_train_settings(int argc, const char* const* argv, Config& config, std::string& err,
                         bool& help, std::vector<std::string>& warnings);
