#pragma once
// The first steps of a training run: its input settings become the list of
// input files to count.

#include <string>
#include <vector>

#include "input/input_sources.h"

struct Config;

// The download cache of a run's web inputs: "remote_inputs" inside
// `chunk_dir`, joined as a file-system path.
std::string remote_cache_dir(const std::string& chunk_dir);

// "python-list" when input_entries is not empty, else "list" when data_list
// is not empty, else "glob".
std::string input_mode_name(const Config& config);

// Resolves the inputs of `config` (web inputs downloaded into
// remote_cache_dir), refusing before any download a local input that an
// output names or that is a file of the chunk folder
// (train/output_collisions.h). False with the line to print: "DATA_PATH / DATA_LIST not
// set and no input was provided." when no input setting is given, "chunk_dir
// is empty: set a folder for the chunk files" when chunk_dir is empty
// (checked before anything is downloaded), the resolver's own message, or
// no_input_files_message when nothing was found.
bool resolve_train_inputs(const Config& config, std::vector<InputSource>& sources,
                          std::string& err);
