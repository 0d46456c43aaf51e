#pragma once
// The training job: a corpus in, "tokenizer.json" (with "vocab.json" and,
// for the BPE trainers, "merges.txt") out. Counting runs in parallel into
// resumable chunk files; everything else runs on the calling thread.

#include <string>

struct Config;

// Runs the whole job on its own copy of the settings and prints its banner,
// progress, summary and any failure line to standard error. 0 when the
// tokenizer files were written, 1 on any failure. A run killed at any point
// and run again with `resume` reuses the chunks counted so far and writes
// the same files as an uninterrupted run; chunk files stay for later runs.
// Nothing is thrown: running out of memory anywhere in the job is a failure
// like any other ("out of memory while " + what it was doing), after which
// the chunk folder resumes as after a kill.
int run_train(Config config);

// As run_train; `failure` is set to the failure line it printed (without the
// newline), or emptied on success.
int run_train(Config config, std::string& failure);
