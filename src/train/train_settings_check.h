#pragma once
// The settings a training run refuses, all checked before any input is read
// (before downloads and the counting pass), so that a setting a later step
// would refuse costs the user nothing.

#include <string>

struct Config;

// False with the message of the step that would refuse it: a thread count
// above the jobs' bound (base/job_threads.h), a trainer setting no corpus
// can satisfy (training/trainer_settings.h), or a special token, the
// unknown token or the WordPiece prefix that is not valid UTF-8 (the
// tokenizer writer's message), a special token listed twice, two outputs
// that name one file, an output that is one file with an input entry, the
// list file or a file of the chunk folder, an input entry or list file that
// is a file of the chunk folder, a data_glob whose walk takes in the chunk
// folder's files (train/output_collisions.h), or an output that cannot be
// made where it is named (train/output_places.h).
// True, `err` untouched, otherwise.
bool check_train_settings(const Config& config, std::string& err);
