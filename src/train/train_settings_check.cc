#include "train/train_settings_check.h"

#include "base/config.h"
#include "base/job_threads.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "training/trainer_settings.h"

bool check_train_settings(const Config& config, std::string& err) {
  const std::string threads = thread_count_fault(config.threads);
  if (!threads.empty()) {
    err = threads;
    return false;
  }
  return check_trainer_settings(config, err) && check_tokenizer_setting_texts(config, err);
}
