#include "train/train_job.h"

#include <cstdio>
#include <vector>

#include "base/caught_failure.h"
#include "base/config.h"
#include "base/folder_lock.h"
#include "base/held_folder.h"
#include "base/job_threads.h"
#include "input/input_sources.h"
#include "input/text_records.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "train/chunk_counting.h"
#include "train/chunk_folder.h"
#include "train/chunk_merge.h"
#include "train/train_banner.h"
#include "train/train_caps.h"
#include "train/train_inputs.h"
#include "train/train_settings_check.h"
#include "train/train_settings_warnings.h"
#include "train/trainer_dispatch.h"
#include "train/word_counting.h"

namespace {

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The job's steps; `doing` names the one under way, for a failure that is
// thrown rather than reported.
int train_steps(Config config, std::string& failure, const char*& doing) {
  auto fail = [&failure](const std::string& message) {
    failure = message;
    print_line(message);
    return 1;
  };
  std::string err;

  // 0. Settings a later step would refuse, before any input is read.
  if (!check_train_settings(config, err)) return fail(err);

  // 1. The input files (web inputs downloaded into the chunk folder's cache),
  //    only looked at so far: an output over one of them, or one that is a
  //    file of the chunk folder, is refused before the first download.
  doing = "resolving the inputs";
  std::vector<InputSource> sources;
  if (!resolve_train_inputs(config, sources, err)) return fail(err);

  // 2. The chunk folder, held by this run alone until it returns.
  doing = "preparing the chunk folder";
  if (!create_chunk_folder(config.chunk_dir, err)) return fail(err);
  FolderLock lock;
  if (!lock.acquire(config.chunk_dir, err)) return fail(err);
  // Held from the check on: the run's removals, manifest and chunks go into
  // the folder it checked, also when its name is swapped meanwhile.
  HeldFolder chunk_folder;
  if (!hold_user_folder(config.chunk_dir, chunk_folder, err)) return fail(err);
  if (!check_chunk_folder_entries(config.chunk_dir, err)) return fail(err);
  const ChunkFolderRecord found = inspect_chunk_folder(config.chunk_dir);

  // 3. Threads, batch size and the table caps.
  settle_counting_settings(config);
  const TrainCaps caps = derive_train_caps(config);

  // 4. Banner.
  std::fputs(format_train_banner(config, sources.size(), caps).c_str(), stderr);

  // 5. The folder holds this run's chunks only, recorded before the first.
  if (!prepare_chunk_folder(config, found, make_chunk_manifest(config, sources, caps.local_cap),
                            chunk_folder, err)) {
    return fail(err);
  }

  // 6. Count.
  doing = "counting words";
  ChunkBuildStats stats;
  if (!build_count_chunks(config, sources, caps.local_cap, build_process_text_callback(config),
                          stats, err, &chunk_folder)) {
    return fail(err);
  }
  if (stats.skipped.count != 0) {
    print_line("warning: " + skipped_records_warning(config.text_field, stats.skipped));
  }
  if (stats.reused != 0) print_line("Resumed chunks: " + std::to_string(stats.reused));
  if (stats.recounted != 0) {
    print_line("Recounted damaged chunks: " + std::to_string(stats.recounted));
  }

  // 7. Merge, then drop the words the trainer would pass over (unless none
  //    would be left, so the trainer still has its say).
  doing = "merging chunk counts";
  WordCountParts parts;
  uint64_t docs = 0;
  if (!merge_count_chunk_parts(config, stats.chunk_count, caps.global_cap, parts, docs, err,
                               &chunk_folder)) {
    return fail(err);
  }
  print_line("Docs: " + std::to_string(docs));
  print_line("Unique words after chunk merge: " + std::to_string(total_entries(parts)));
  uint64_t least_count = least_count_trained(config);
  if (!any_entry_at_least(parts, least_count)) least_count = 0;
  WordCounts counts;
  join_word_count_parts(parts, least_count, counts);

  // 8. Train.
  doing = "training";
  TrainArtifacts artifacts;
  if (!train_from_global_counts(config, std::move(counts), artifacts, err)) return fail(err);
  if (const std::string above = vocab_size_warning(config, artifacts.vocab.size()); !above.empty()) {
    print_line("warning: " + above);
  }

  // 9. Write, once the chunk folder is found where the run made it: the
  //    tokenizer stands for the chunks the user finds at its name.
  doing = "writing the tokenizer files";
  if (!still_at_its_path(chunk_folder, err) || !downloads_in_place(sources, err)) return fail(err);
  if (!write_trained_tokenizer(config, artifacts, err)) return fail(err);
  print_line("Saved tokenizer: " + config.output_json);
  if (config.write_vocab) print_line("Saved vocab: " + config.output_vocab);
  if (config.write_merges && artifacts.has_merges) {
    print_line("Saved merges: " + config.output_merges);
  }
  return 0;
}

}  // namespace

int run_train(Config config) {
  std::string failure;
  return run_train(std::move(config), failure);
}

int run_train(Config config, std::string& failure) {
  claim_thread_runtime();
  failure.clear();
  const char* doing = "starting";
  try {
    return train_steps(std::move(config), failure, doing);
  } catch (...) {
    // Every thread of the counting and the merge is joined by now.
    failure = caught_failure_message(doing);
    print_line(failure);
    return 1;
  }
}
