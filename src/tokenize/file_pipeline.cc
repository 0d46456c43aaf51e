/*
 * Routes one file to the single-thread or the parallel encoder, with budgets derived once from the
 * settings. The single-thread path streams the reader's records through the document filter and
 * the encoder into one buffer. It hands the buffer to the sink whenever it reaches the flush
 * threshold, and flushes once more after reading ends.
 */
#include "tokenize/file_pipeline.h"

#include <vector>

#include "input/http_url.h"
#include "input/text_records.h"
#include "tokenize/parallel_encode.h"

namespace vornix::tokenize::detail {

namespace {

// The single-thread mode: everything on the calling thread, the ids of
// whole documents collected up to the flush threshold per sink call.
bool encode_file_inline(const FileTask& task, const Args& settings,
                        const TokenizerEncoder& encoder, const PartSignature& signature,
                        const TokenSink& sink, const FileBudgets& budgets, PartResult& result,
                        const DocsProgress& progress, std::string& err) {
  std::vector<uint32_t> buffer;
  buffer.reserve(static_cast<size_t>(budgets.initial_buffer_room));
  TokenPieceCache cache;
  reserve_piece_cache(cache, budgets);
  bool sink_refused = false;
  std::string sink_err;
  uint64_t unreported = 0;

  // The reader cannot be stopped: after a refusal the rest of the file is
  // read and ignored.
  auto encode_record_inline = [&](const std::string& text) {
    if (sink_refused) return;
    std::string_view kept;
    const DocumentFate fate = filter_document(text, settings, kept);
    if (fate == DocumentFate::kIgnored) return;
    if (fate == DocumentFate::kSkipped) {
      ++result.skipped;
      return;
    }
    const size_t before = buffer.size();
    encode_document(kept, encoder, signature, cache, buffer);
    ++result.docs;
    // Tokens are counted as the buffer's growth, so the framing ids are included.
    result.tokens += buffer.size() - before;
    bound_piece_cache(cache, budgets.cache_entry_limit);
    // The count grows even without a progress callback; it is then never reported.
    if (++unreported >= kProgressDocsStep && progress) {
      progress(unreported);
      unreported = 0;
    }
    // Checked only after a whole document, so each sink call holds whole documents and may pass
    // the threshold by one document's ids.
    if (buffer.size() >= budgets.flush_threshold) {
      if (sink(buffer, sink_err)) {
        buffer.clear();
      } else {
        // The buffer is kept, and later records return early; the refusal is reported once the
        // reader finishes.
        sink_refused = true;
      }
    }
  };

  std::string read_err;
  const bool read_ok =
      for_each_input_record(task.local_path, task.download_folder.get(), settings.text_field,
                            encode_record_inline, read_err, &result.passed_over);
  // A sink refusal outranks a read failure, because reading went on after it.
  if (sink_refused) {
    err = sink_err;
    return false;
  }
  if (!read_ok) {
    err = read_err.empty() ? "failed to read input file: " + redact_url_userinfo(task.id)
                           : read_err;
    return false;
  }
  // The remainder below the threshold is sent only when it is not empty, so the sink never gets an
  // empty list.
  if (!buffer.empty() && !sink(buffer, err)) return false;
  if (unreported > 0 && progress) progress(unreported);
  result.reused = false;
  return true;
}

}  // namespace

bool process_file_to_shards(const FileTask& task, const Args& settings,
                            const TokenizerEncoder& encoder, const PartSignature& signature,
                            const TokenSink& sink, uint64_t in_file_threads, PartResult& result,
                            const DocsProgress& progress, std::string& err) {
  const FileBudgets budgets = derive_file_budgets(settings);
  // A thread count of zero or one selects the single-thread mode.
  if (in_file_threads <= 1) {
    return encode_file_inline(task, settings, encoder, signature, sink, budgets, result, progress,
                              err);
  }
  return encode_file_parallel(task, settings, encoder, signature, sink, in_file_threads, budgets,
                              result, progress, err);
}

}  // namespace vornix::tokenize::detail
