#pragma once
// The tokenization job: a corpus becomes binary token shards with a
// completion list that lets a later run resume, and "meta.json".

#include <cstdint>
#include <string>

#include "tokenize/args.h"

namespace vornix::tokenize {

// Runs one whole job with `settings` (only read). Returns 0 when the shards,
// the completion list and "meta.json" are complete and agree, else 1 after
// one failure message on standard error. Banner, progress and summary lines
// go to standard error too; nothing is written to standard output. Nothing
// is thrown: running out of memory anywhere in the job is a failure like any
// other ("out of memory while " + what it was doing), after which the output
// folder resumes as after a kill.
int run_tokenize(const Args& settings);

// As run_tokenize; `failure` is set to the failure line it printed (without
// the newline), or emptied on success.
int run_tokenize(const Args& settings, std::string& failure);

namespace detail {

struct ThreadSplit {
  uint64_t file_threads = 1;
  uint64_t encode_threads = 1;  // in-file encode threads of every file
};

// `threads` (0: `hardware_threads`, the CPUs the job may use, at most
// kMostJobThreads, and 1 and 1 when that is at most 1; the job refuses a
// larger `threads`): one
// input gets one file worker with that many encode threads; more inputs get
// that many file workers with one each.
ThreadSplit split_threads(uint64_t threads, uint64_t task_count, uint64_t hardware_threads);

}  // namespace detail
}  // namespace vornix::tokenize
