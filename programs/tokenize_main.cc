// VornixTokenize: the tokenization job from a shell. The options, then
// run_tokenize, which completes the input settings from the ".env" file
// (--env-file, which must open when named) where the options left them
// empty; exit status 0 when the shards, the completion list and "meta.json"
// are complete, 1 when the job failed, 2 for a bad command line. Help and
// every message go to standard error.

#include <csignal>
#include <exception>
#include <iostream>

#include "tokenize/args.h"
#include "tokenize/command_line.h"
#include "tokenize/run_tokenize.h"

int main(int argc, char** argv) {
  // Past a file-size limit the system would kill the program mid-write,
  // with no word and a cut file; ignored, the write fails with EFBIG and
  // the job reports "File too large" and leaves a folder that resumes.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    vornix::tokenize::Args args;
    bool help = false;
    // The parser has already printed the usage text or its message.
    if (!vornix::tokenize::parse_program_args(argc, argv, args, help)) return help ? 0 : 2;
    return vornix::tokenize::run_tokenize(args);
  } catch (const std::exception& e) {
    // The job reports its own failures; what escapes it (memory exhaustion)
    // still gets one line and status 1 rather than an abort.
    std::cerr << "VornixTokenize: " << e.what() << '\n';
    return 1;
  }
}
