#pragma once
// Outputs of a training run that come to a file the run must not replace:
// another output (the later write would replace the earlier, and the run
// would report success over a tokenizer file that no longer holds a
// tokenizer), an input or the list file (the user's corpus would become
// the tokenizer file), or a file the run keeps in its chunk folder (the
// next resume would find its manifest, lock, chunks or downloads gone).
// "One file" is as base/file_identity.h has it.

#include <string>
#include <vector>

#include "input/input_paths.h"

struct Config;

// One file a training run writes when it succeeds.
struct TrainOutput {
  const char* setting;      // "output_json", "output_vocab", "output_merges"
  const char* file;         // "tokenizer.json", ... as the writer's messages say
  const std::string* path;  // into the Config
};

// The outputs the settings have written: output_json, output_vocab when
// write_vocab is set, output_merges when write_merges is set and the
// trainer writes merges.
std::vector<TrainOutput> written_outputs(const Config& config);

// "<setting> and <setting> name the same file: " + the first one's path, for
// the first two of output_json, output_vocab (when write_vocab is set) and
// output_merges (when write_merges is set and the trainer writes merges)
// that name one file. Empty when no two collide.
std::string output_collision_fault(const Config& config);

// "<output setting> and <what> name the same file: " + the output's path,
// for the first written output (as above) that comes to a file the settings
// name before any input is read: a local entry ("input_entries"), the local
// list file ("data_list"), or a file of the chunk folder
// ("chunk_dir/chunks.manifest", "chunk_dir/vornix.lock", a chunk or a
// temporary of one, any file in its download cache "remote_inputs").
// Empty when there is none.
std::string output_over_kept_file_fault(const Config& config);

// The same for the resolved inputs' local files (resolved_input_paths),
// which the resolution only looked at: checked before any is read.
std::string output_over_input_fault(const Config& config, const std::vector<NamedPath>& inputs);

// "<setting> and chunk_dir/<name> name the same file: " + the input's path,
// for the first of `inputs` that is a file the run keeps in its chunk
// folder and removes or rewrites: the manifest, the lock, a chunk or a
// temporary of one (a fresh run would delete the chunks it was given, and
// a resumed one would count its own state). Empty when there is none.
std::string input_over_chunk_folder_fault(const Config& config, const std::vector<NamedPath>& inputs);

// glob_reach_fault for a run that takes its inputs from data_glob and a
// pattern whose walk takes in the chunk folder's manifest, lock or chunks,
// which a later run (or this one, once it has made them) would read.
std::string glob_over_chunk_folder_fault(const Config& config);

// For the ".env" file that the command line read: the first written output
// that is that file ("<output> and env_path name the same file: " +
// output), else the settings file as a file of the chunk folder
// (input_over_chunk_folder_fault, named "env_path"). Empty when neither.
std::string output_over_settings_file_fault(const Config& config, const std::string& env_path);
