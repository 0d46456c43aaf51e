#include "tokenize/run_tokenize.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/caught_failure.h"
#include "base/folder_lock.h"
#include "base/held_folder.h"
#include "base/job_threads.h"
#include "input/env_file.h"
#include "input/http_url.h"
#include "input/input_paths.h"
#include "input/input_sources.h"
#include "input/progress_tracker.h"
#include "input/text_records.h"
#include "tokenize/document_rules.h"
#include "tokenize/file_workers.h"
#include "tokenize/job_inputs.h"
#include "tokenize/job_report.h"
#include "tokenize/meta_json.h"
#include "tokenize/output_layout.h"
#include "tokenize/resume_state.h"
#include "tokenize/run_signature.h"
#include "tokenize/shard_files.h"
#include "tokenize/shard_writer.h"
#include "tokenizer/file_write.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

namespace {

// The ids that frame every document; -1 for none.
bool look_up_framing_ids(const Args& settings, const TokenizerEncoder& encoder, int64_t& eos_id,
                         int64_t& bos_id, std::string& err) {
  eos_id = -1;
  bos_id = -1;
  uint32_t id = 0;
  if (settings.add_eos && !settings.eos_token.empty()) {
    if (!encoder.token_to_id(settings.eos_token, id)) {
      err = "eos token not found in tokenizer: " + settings.eos_token;
      return false;
    }
    eos_id = id;
  }
  if (!settings.bos_token.empty()) {
    if (!encoder.token_to_id(settings.bos_token, id)) {
      err = "bos token not found in tokenizer: " + settings.bos_token;
      return false;
    }
    bos_id = id;
  }
  return true;
}

// True when encoding can give the unknown id: the tokenizer has one, and it
// is not a byte-level BPE whose vocabulary holds every byte's symbol (which
// encodes any text).
bool may_give_unknown_id(const TokenizerEncoder& encoder) {
  if (!encoder.has_unk) return false;
  if (encoder.model_kind != ModelKind::BPE ||
      encoder.pre_tokenizer_kind != PreTokenizerKind::ByteLevel) {
    return true;
  }
  for (const std::string& symbol : encoder.byte_to_unicode) {
    if (encoder.vocab.count(symbol) == 0) return true;
  }
  return false;
}

// The trainers' default unknown token is the default end-of-document token:
// text the tokenizer cannot encode then reads as document ends in the shards.
std::string shared_eos_warning(const Args& settings, const TokenizerEncoder& encoder,
                               int64_t eos_id) {
  if (eos_id < 0 || !may_give_unknown_id(encoder) || encoder.unk_id != eos_id) return "";
  return "warning: the eos token \"" + settings.eos_token + "\" (id " + std::to_string(eos_id) +
         ") is also the tokenizer's unknown token, so text it cannot encode is written as "
         "document ends; train the tokenizer with an unknown token of its own (unk_token, "
         "UNK_TOKEN in .env) or set another eos_token\n";
}

bool create_output_folder(const std::string& out_dir, std::string& err) {
  std::error_code ec;
  std::filesystem::create_directories(out_dir.empty() ? "." : out_dir, ec);
  if (ec) {
    err = "failed to create output dir: " + out_dir + system_reason(ec.value());
    return false;
  }
  return true;
}

// The job's folders are where the user looks for its output: a run whose
// folder was moved away (and perhaps replaced) meanwhile does not end as a
// success.
bool folders_still_in_place(const HeldFolder& out, const ShardWriter& writer,
                            const HeldFolder& cache, std::string& err) {
  return still_at_its_name(out, kShardFolder, writer.folder, err) &&
         still_at_its_name(out, kCacheFolder, cache, err);
}

struct Totals {
  uint64_t docs = 0;
  uint64_t skipped = 0;
  uint64_t tokens = 0;
  uint64_t reused_files = 0;
};

Totals add_up(const std::vector<PartResult>& results) {
  Totals t;
  for (const PartResult& r : results) {
    t.docs += r.docs;
    t.skipped += r.skipped;
    t.tokens += r.tokens;
    t.reused_files += r.reused ? 1 : 0;
  }
  return t;
}

}  // namespace

namespace detail {

ThreadSplit split_threads(uint64_t threads, uint64_t task_count, uint64_t hardware_threads) {
  uint64_t t = threads;
  if (t == 0) {
    if (hardware_threads <= 1) return ThreadSplit{1, 1};
    t = std::min(hardware_threads, kMostJobThreads);
  }
  return task_count == 1 ? ThreadSplit{1, t} : ThreadSplit{t, 1};
}

}  // namespace detail

namespace {

// The job's steps; `doing` names the one under way, for a failure that is
// thrown rather than reported, and `failure` takes the failure line printed.
int tokenize_steps(const Args& settings, const char*& doing, std::string& failure) {
  auto fail = [&failure](const std::string& message) {
    failure = message;
    std::cerr << message << "\n";
    return 1;
  };
  std::string err;
  // A limit of 0 would place no id, and more threads than the bound would
  // exhaust the process: refused before anything is touched.
  if (settings.max_tokens_per_shard == 0) return fail("max_tokens_per_shard must be at least 1: 0");
  if (const std::string fault = thread_count_fault(settings.threads); !fault.empty()) return fail(fault);

  // 1. Input settings, completed from the ".env" file. An input that is one
  // file with a file the run keeps in its folder would be removed or
  // rewritten while it is read: refused before any input is read.
  InputSettings inputs;
  const bool inputs_set = complete_input_settings(settings, inputs, err);
  const OutputPaths paths = make_output_paths(settings.out_dir);
  // A settings file that is one of the run's own files is refused before
  // its lines are judged as settings.
  if (env_file_opens(settings.env_file)) {
    const std::string fault = input_over_output_fault(paths, {{"env_file", settings.env_file}});
    if (!fault.empty()) return fail(fault);
  }
  for (const std::string& warning : inputs.env_warnings) std::cerr << "warning: " << warning << "\n";
  if (!inputs_set) return fail(err);
  std::vector<NamedPath> named = named_input_paths(settings.input_entries, inputs.data_list);
  if (!settings.tokenizer_path.empty()) named.push_back({"tokenizer_path", settings.tokenizer_path});
  if (const std::string fault = input_over_output_fault(paths, named); !fault.empty()) {
    return fail(fault);
  }
  // A glob whose walk takes in out_dir would read the run's own files once
  // it has made them: refused before out_dir is made.
  if (settings.input_entries.empty() && inputs.data_list.empty()) {
    if (const std::string fault = glob_over_output_fault(paths, inputs.data_glob); !fault.empty()) {
      return fail(fault);
    }
  }

  // 2. Tokenizer.
  doing = "loading the tokenizer";
  TokenizerEncoder encoder;
  if (!encoder.load(settings.tokenizer_path, err)) return fail(err);
  if (!encoder.load_warning.empty()) std::cerr << "warning: " << encoder.load_warning << "\n";

  // 3. Framing ids.
  int64_t eos_id = -1;
  int64_t bos_id = -1;
  if (!look_up_framing_ids(settings, encoder, eos_id, bos_id, err)) return fail(err);
  std::cerr << shared_eos_warning(settings, encoder, eos_id);

  // 4. Element width: wide enough for the largest id the run can write.
  const uint32_t dtype_bytes = shard_dtype_bytes(encoder.id_limit(), bos_id, eos_id);
  const std::string dtype_name = shard_dtype_name(dtype_bytes);

  // 5. The lock that keeps every other job out of the folder, then the
  // check of its names, then the folders held open from the check on: the
  // shards and the records go into what was checked, also when a name is
  // swapped for a link meanwhile.
  doing = "preparing the output folder";
  if (!create_output_folder(settings.out_dir, err)) return fail(err);
  FolderLock folder_lock;
  if (!folder_lock.acquire(settings.out_dir, err)) return fail(err);
  HeldFolder out_folder;
  if (!hold_user_folder(settings.out_dir, out_folder, err)) return fail(err);
  if (!check_output_entries(paths, err)) return fail(err);
  ShardWriter writer(paths.shard_dir, dtype_bytes, settings.max_tokens_per_shard);
  writer.resume_off = settings.resume_off;
  ResumeState state;
  if (!hold_job_folder_in(out_folder, kCacheFolder, true, state.cache, err) ||
      !hold_job_folder_in(out_folder, kShardFolder, true, writer.folder, err)) {
    return fail(err);
  }

  // 6. Fingerprint of the tokenizer file.
  const std::string fingerprint = detail::make_tokenizer_fingerprint(settings.tokenizer_path);
  if (fingerprint.empty()) {
    return fail("failed to fingerprint tokenizer file: " + settings.tokenizer_path);
  }

  // 7. Inputs, downloads cached in the held cache folder. The resolution
  // only looks at the local inputs: one that is a file the run keeps is
  // refused before any is read, and before anything is downloaded.
  doing = "resolving the inputs";
  std::vector<InputSource> sources;
  const LocalInputsCheck check = [&](const std::vector<InputSource>& local) {
    return input_over_output_fault(
        paths, resolved_input_paths(local, settings.input_entries, inputs.data_list));
  };
  if (!resolve_input_sources(settings.input_entries, inputs.data_glob, inputs.data_list,
                             paths.remote_inputs_dir.string(), sources, err, state.cache.fd,
                             check)) {
    return fail(err);
  }
  if (sources.empty()) {
    return fail(no_input_files_message(settings.input_entries, inputs.data_glob, inputs.data_list));
  }

  // 8. Tasks.
  const std::vector<FileTask> tasks = make_file_tasks(sources);
  std::vector<std::string> input_files;
  input_files.reserve(tasks.size());
  for (const FileTask& t : tasks) input_files.push_back(t.id);

  // 9. Run signature.
  const PartSignature signature{fingerprint, settings.text_field, settings.min_chars,
                                settings.max_chars, bos_id,        eos_id,
                                dtype_bytes};
  const std::string run_signature = detail::make_run_signature(signature);

  // 10 to 12. Completion list, shard writer and resume check: the folder is
  // brought to the state the workers start from, or left as it was.
  doing = "preparing the output folder";
  if (!prepare_run_output(paths, run_signature, settings.resume, tasks, writer, state, err)) {
    return fail(err);
  }

  // 13. Thread split.
  const detail::ThreadSplit split =
      detail::split_threads(settings.threads, tasks.size(), usable_cpu_count());

  // 14. Prescan.
  doing = "scanning the inputs";
  uint64_t total_docs = 0;
  if (settings.prescan_records) {
    err.clear();
    if (!detail::prescan_total_docs(tasks, settings, total_docs, err)) return fail(err);
  }

  // 15. Banner.
  JobBanner banner;
  banner.input_files = input_files.size();
  banner.file_threads = split.file_threads;
  banner.encode_threads = split.encode_threads;
  banner.total_docs = total_docs;
  banner.model_name = encoder.model_name();
  banner.vocab_size = encoder.vocab_size();
  banner.dtype_name = dtype_name;
  banner.shard_dir = paths.shard_dir.string();
  banner.completed_list_path = paths.completed_list.string();
  banner.resume_records = state.completions.size();
  banner.input_mode = input_mode(settings, inputs);
  std::cerr << banner_text(settings, banner);

  // 16. File phase.
  doing = "tokenizing";
  const auto start_time = std::chrono::steady_clock::now();
  ProgressTracker progress(tasks.size(), "tokenizing", 1000, "files");
  if (settings.prescan_records && total_docs != 0) progress.set_total_docs(total_docs);
  FilePhase phase{.tasks = tasks,
                  .settings = settings,
                  .completions = state.completions,
                  .encoder = encoder,
                  .signature = signature,
                  .encode_threads = split.encode_threads,
                  .completed_list_path = paths.completed_list.string(),
                  .direct_runs = split.file_threads == 1,
                  // A buffered run holds about as much as the single-thread
                  // mode collects per sink call (4-byte ids), then spills.
                  .run_memory_bytes = detail::derive_file_budgets(settings).flush_threshold * 4,
                  .spill_dir = paths.cache_dir.string(),
                  .cache_folder = &state.cache,
                  .writer = writer,
                  .progress = progress};
  phase.results.assign(tasks.size(), PartResult{});
  run_file_phase(phase, split.file_threads);
  progress.finish();

  // 17. Worker failure.
  if (phase.failed.load()) {
    return fail(phase.first_error.empty() ? "tokenization failed" : phase.first_error);
  }

  // 18. Totals against the shards. A corpus that gave no document while
  // its records lack the text field names the wrong field, as training
  // says; the inputs (those a resume kept too) are read again for it only
  // then, and a rerun fails the same way.
  doing = "finishing the shards";
  const Totals totals = add_up(phase.results);
  if (totals.docs == 0 && totals.skipped == 0) {
    doing = "scanning the inputs";
    SkippedRecords without;
    uint64_t ignored = 0;
    err.clear();
    if (!detail::prescan_total_docs(tasks, settings, ignored, err, &without)) return fail(err);
    if (without.count != 0) {
      return fail(no_text_records_message(settings.text_field, without.count, without.first_input));
    }
    doing = "finishing the shards";
  }
  // Records of the files read this run that gave no text, said once, in
  // input order.
  SkippedRecords passed_over;
  for (size_t i = 0; i < tasks.size(); ++i) {
    add_skipped_records(passed_over, phase.results[i].passed_over,
                        redact_url_userinfo(tasks[i].id));
  }
  if (passed_over.count != 0) {
    std::cerr << "warning: " << skipped_records_warning(settings.text_field, passed_over) << "\n";
  }
  std::vector<ShardInfo> shards;
  uint64_t shard_total = 0;
  err.clear();
  if (!writer.finalize(shards, shard_total, err)) return fail(err);
  if (shard_total != totals.tokens) {
    return fail("token count mismatch: expected " + std::to_string(totals.tokens) +
                " from completion records, got " + std::to_string(shard_total) + " in shards");
  }

  // 19. "meta.json", in the folder the run holds, once its folders are
  // found where it made them.
  if (!folders_still_in_place(out_folder, writer, state.cache, err) ||
      !downloads_in_place(sources, err)) {
    return fail(err);
  }
  if (!write_meta_json(paths.meta_json.string(), settings, inputs.data_glob, inputs.data_list,
                       input_files, encoder.vocab_size(), dtype_name, eos_id, bos_id, totals.docs,
                       totals.skipped, totals.tokens, shards, totals.reused_files, err,
                       out_folder.fd)) {
    return fail(err);
  }

  // 20. Summary.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  std::cerr << summary_text(totals.docs, totals.skipped, totals.tokens, shards.size(), dtype_name,
                            paths.shard_dir.string(), totals.reused_files, input_files.size(),
                            seconds);
  return 0;
}

}  // namespace

int run_tokenize(const Args& settings) {
  std::string failure;
  return run_tokenize(settings, failure);
}

int run_tokenize(const Args& settings, std::string& failure) {
  claim_thread_runtime();
  failure.clear();
  const char* doing = "starting";
  try {
    return tokenize_steps(settings, doing, failure);
  } catch (...) {
    // Every thread of the file phase is joined by now.
    failure = caught_failure_message(doing);
    std::cerr << failure << "\n";
    return 1;
  }
}

}  // namespace vornix::tokenize
