// VornixTrain: the training job from a shell. The ".env" file, then the
// options (which win over it), then run_train; exit status 0 when the
// tokenizer files were written, 1 when the job failed, 2 for a bad command
// line. Help and every message go to standard error.

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "input/env_file.h"
#include "train/output_collisions.h"
#include "train/train_command_line.h"
#include "train/train_front_end.h"
#include "train/train_job.h"

int main(int argc, char** argv) {
  // Past a file-size limit the system would kill the program mid-write,
  // with no word and a cut file; ignored, the write fails with EFBIG and
  // the job reports "File too large" and leaves a folder that resumes.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    Config config;
    std::string err;
    bool help = false;
    std::vector<std::string> warnings;
    const bool loaded = load_train_settings(argc, argv, config, err, help, warnings);
    if (help) {
      print_train_usage();
      return 0;
    }
    for (const std::string& warning : warnings) std::cerr << "warning: " << warning << '\n';
    if (!loaded) {
      std::cerr << err << '\n';
      return 2;
    }
    // The settings file this run read is not to be written over.
    if (env_file_opens(config.env_path)) {
      const std::string fault = output_over_settings_file_fault(config, config.env_path);
      if (!fault.empty()) {
        std::cerr << fault << '\n';
        return 1;
      }
    }
    return run_train(std::move(config));
  } catch (const std::exception& e) {
    // The job reports its own failures; what escapes it (memory exhaustion)
    // still gets one line and status 1 rather than an abort.
    std::cerr << "VornixTrain: " << e.what() << '\n';
    return 1;
  }
}
