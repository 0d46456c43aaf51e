#pragma once
// Two outputs of one training run that come to the same file: the later
// write would replace the earlier, and the run would report success over a
// tokenizer file that no longer holds a tokenizer.

#include <string>

struct Config;

// "<setting> and <setting> name the same file: " + the first one's path, for
// the first two of output_json, output_vocab (when write_vocab is set) and
// output_merges (when write_merges is set and the trainer writes merges)
// that name one file: the same path once "." and ".." and symbolic links
// are resolved, or the same existing file (a hard link). A device or pipe
// is written in place, replacing nothing, so two outputs may share one.
// Empty when no two collide.
std::string output_collision_fault(const Config& config);
