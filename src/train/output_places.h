#pragma once
// Whether each output of a training run can be made where the settings put
// it, checked before the counting, which would otherwise run to its end
// only for the writer to fail.

#include <string>

struct Config;

// For the first written output (written_outputs) that cannot be made, the
// writer's message with the cause: "failed to write <file>: <path>: " and
// "the folder <folder> does not exist" (unless the run makes it: the chunk
// folder or a folder holding it), "<folder> is not a folder", or "it is a
// folder". Empty when every output can be made.
std::string output_place_fault(const Config& config);
