#pragma once
// The lines a training run prints before it counts.

#include <cstdint>
#include <string>

#include "train/train_caps.h"

struct Config;

// "Trainer: ", "Files: ", "Threads: ", "Records/chunk: ", "Chunk dir: ",
// "Input mode: ", "Streaming prescan: " lines, then "Local count cap/chunk: ",
// "Global count cap: " and "Pair cap entries: " for the caps that are not 0;
// each line ends with a newline.
std::string format_train_banner(const Config& config, uint64_t file_count, const TrainCaps& caps);
