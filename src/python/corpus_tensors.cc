/*
 * Reads the text records of a list of inputs, filters each record by code-point count, and encodes
 * the kept ones into one flat token array, which is then handed to Python as torch tensors.
 * read_corpus_tokens resolves the inputs into local files (remote ones go to a per-user cache) and
 * streams each one through for_each_input_record into collect_record_tokens. That function appends
 * the record's tokens together with its length, end offset and source index. corpus_tensors then
 * turns those parallel vectors into a dict.
 */
#include "python/corpus_tensors.h"

#include <algorithm>

#include "input/http_url.h"
#include "input/input_sources.h"
#include "input/remote_cache.h"
#include "input/text_records.h"
#include "python/torch_tensors.h"
#include "tokenizer/utf8.h"

namespace py = pybind11;

namespace vornix::python {

namespace {

// The code points of `text`, counted no further than `limit`.
uint64_t codepoints_up_to(const std::string& text, uint64_t limit) {
  uint64_t count = 0;
  size_t pos = 0;
  uint32_t cp = 0;
  while (count < limit && next_codepoint(text, pos, cp)) ++count;
  return count;
}

}  // namespace

void collect_record_tokens(const std::string& text, uint32_t source, const DocumentFilter& filter,
                           const FramedEncode& encode, CorpusTokens& tokens) {
  // Empty text adds nothing, not even to num_skipped.
  if (text.empty()) return;
  // Only whether the text is under min_chars or over max_chars matters, so
  // the count stops at the larger of the two bounds.
  const uint64_t limit = filter.max_chars == 0
                             ? filter.min_chars
                             : std::max(filter.min_chars, filter.max_chars + 1);
  // Example: min 10 and max 100 give a limit of 101. A 5000-character text stops counting at 101,
  // which is over 100, so it is truncated. With max 0 there is no upper bound. If min is also 0,
  // the count stays 0 and the text is kept.
  const uint64_t count = codepoints_up_to(text, limit);
  // Too-short texts count as num_skipped, not as passed_over.
  if (count < filter.min_chars) {
    ++tokens.num_skipped;
    return;
  }
  const size_t start = tokens.token_ids.size();
  if (filter.max_chars != 0 && count > filter.max_chars) {
    encode(truncate_utf8(text, filter.max_chars), tokens.token_ids);
  } else {
    encode(text, tokens.token_ids);
  }
  // doc_offsets holds each document's end in token_ids. Example: documents of 4 and 3 tokens give
  // lengths 4, 3 and offsets 4, 7.
  tokens.doc_lengths.push_back(static_cast<int64_t>(tokens.token_ids.size() - start));
  tokens.doc_offsets.push_back(static_cast<int64_t>(tokens.token_ids.size()));
  tokens.doc_sources.push_back(source);
}

bool read_corpus_tokens(const std::vector<std::string>& inputs, const std::string& text_field,
                        const DocumentFilter& filter, const FramedEncode& encode,
                        CorpusTokens& tokens, std::string& err) {
  std::string cache_dir;
  if (!user_temp_cache_dir(cache_dir, err)) return false;
  std::vector<InputSource> sources;
  if (!resolve_input_sources_private(inputs, "", "", cache_dir, sources, err)) return false;
  for (const InputSource& input : sources) {
    // The source index is pushed before reading, so an input that yields no documents still gets
    // an entry.
    const auto source = static_cast<uint32_t>(tokens.source_ids.size());
    tokens.source_ids.push_back(input.id);
    // Cleared so that an empty message after a failure can be detected and replaced with the
    // generic one.
    err.clear();
    SkippedRecords skipped;
    const bool ok = for_each_input_record(
        input.local_path, input.download_folder.get(), text_field,
        [&](const std::string& text) {
          collect_record_tokens(text, source, filter, encode, tokens);
        },
        err, &skipped);
    if (!ok) {
      if (err.empty()) err = "failed to read input file: " + input.id;
      return false;
    }
    // Inputs are named with URL user info removed.
    add_skipped_records(tokens.passed_over, skipped, redact_url_userinfo(input.id));
  }
  // A field that no record holds is a wrong name, as the jobs say.
  if (tokens.doc_lengths.empty() && tokens.num_skipped == 0 && tokens.passed_over.count != 0) {
    err = no_text_records_message(text_field, tokens.passed_over.count,
                                  tokens.passed_over.first_input);
    return false;
  }
  // What was read is what a later call finds in the cache.
  return downloads_in_place(sources, err);
}

py::dict corpus_tensors(const CorpusTokens& tokens, const std::string& dtype) {
  py::dict out;
  py::module_ torch = py::module_::import("torch");
  // Only token_ids uses the requested dtype; offsets and lengths are always int64.
  const TorchDtype dtype_object = torch_dtype(torch, dtype);
  out["token_ids"] = ids_tensor(torch, dtype_object, tokens.token_ids);
  out["doc_offsets"] = int64_tensor(tokens.doc_offsets);
  out["doc_lengths"] = int64_tensor(tokens.doc_lengths);
  out["num_docs"] = py::int_(tokens.doc_lengths.size());
  out["num_skipped"] = py::int_(tokens.num_skipped);
  // One str per input, shared by all of its documents.
  std::vector<py::object> names(tokens.source_ids.size());
  py::list sources(tokens.doc_sources.size());
  for (size_t i = 0; i < tokens.doc_sources.size(); ++i) {
    py::object& name = names[tokens.doc_sources[i]];
    // A default py::object is null, so each name string is made the first time one of its
    // documents needs it.
    if (!name) name = py::str(tokens.source_ids[tokens.doc_sources[i]]);
    sources[i] = name;
  }
  out["sources"] = sources;
  return out;
}

}  // namespace vornix::python
