#pragma once
// The inputs of a tokenization job: the input settings completed from the
// ".env" file, and one FileTask per resolved input.

#include <string>
#include <vector>

#include "input/input_sources.h"
#include "tokenize/args.h"
#include "tokenize/file_task.h"

namespace vornix::tokenize {

// The job's copies of the two input settings.
struct InputSettings {
  std::string data_glob;
  std::string data_list;
  // What the ".env" file's reader warns of, "PATH:LINE: ..." in line order.
  std::vector<std::string> env_warnings;
};

// A setting that is empty takes the ".env" file's value: "DATA_PATH" for
// the glob, "DATA_LIST" and then, when that leaves it empty, "DATA_URL_LIST"
// for the list (a key present with an empty value counts as present). An
// unreadable ".env" file counts as an empty one. False with "DATA_PATH /
// DATA_LIST is missing. Set it in .env or pass --data-glob/--data-list."
// when there are no input entries and both settings stay empty. The file's
// warnings are in `inputs` either way.
bool complete_input_settings(const Args& settings, InputSettings& inputs, std::string& err);

// "python-list" with input entries, else "list" with a data list, else "glob".
std::string input_mode(const Args& settings, const InputSettings& inputs);

// One task per source, in order, `index` its position.
std::vector<FileTask> make_file_tasks(const std::vector<InputSource>& sources);

}  // namespace vornix::tokenize
