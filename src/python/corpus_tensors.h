#pragma once
// Whole corpus files read, filtered, encoded and handed to Python as flat
// tensors with per-document offsets, lengths and sources.

#include "python/text_caster.h"

#include "input/text_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vornix::python {

// The kept documents of one read, in reading order.
struct CorpusTokens {
  std::vector<uint32_t> token_ids;       // every kept document's ids, concatenated
  std::vector<int64_t> doc_offsets{0};   // document i is token_ids[offsets[i], offsets[i + 1])
  std::vector<int64_t> doc_lengths;      // ids per document, BOS and EOS included
  uint64_t num_skipped = 0;              // documents under min_chars code points
  std::vector<std::string> source_ids;   // the id of every resolved input, in order
  std::vector<uint32_t> doc_sources;     // per document, its index in source_ids
  SkippedRecords passed_over;            // records read that gave no text
};

// Which documents are kept and how far they are read, in code points as
// next_codepoint steps them.
struct DocumentFilter {
  uint64_t min_chars = 1;   // shorter documents are skipped
  uint64_t max_chars = 0;   // longer ones are cut to this many; 0 = no limit
};

// Appends the framed ids of one document (BOS, its text's ids, EOS) to `ids`.
using FramedEncode = std::function<void(const std::string& text, std::vector<uint32_t>& ids)>;

// The record callback of one input: an empty text is ignored; a text under
// `filter.min_chars` code points only counts in num_skipped; any other is cut
// to `filter.max_chars` code points, encoded onto token_ids and recorded
// with its length, its end offset and `source` (an index in source_ids).
void collect_record_tokens(const std::string& text, uint32_t source, const DocumentFilter& filter,
                           const FramedEncode& encode, CorpusTokens& tokens);

// Resolves `inputs` (web inputs downloaded once into this user's cache under
// the temporary folder, and reused from there) and collects the records of
// `text_field` of each input, in order; the records that gave no text are
// summed in passed_over. Fails with the first message: no temporary folder,
// the resolver's, the reader's, "failed to read input file: " + the input's
// id when the reader gave none, or, when no input gave a record while some
// lacked the field, no_text_records_message's as the jobs fail; `tokens` is
// then to be dropped.
bool read_corpus_tokens(const std::vector<std::string>& inputs, const std::string& text_field,
                        const DocumentFilter& filter, const FramedEncode& encode,
                        CorpusTokens& tokens, std::string& err);

// The six-entry dict {"token_ids": tensor of `dtype`, "doc_offsets",
// "doc_lengths": int64 tensors, "num_docs", "num_skipped": int, "sources":
// list of str}. Imports torch and checks the dtype name first, so a missing
// torch or a refused name is raised only after the corpus was read; import,
// torch and UnicodeDecodeError errors pass through unchanged.
pybind11::dict corpus_tensors(const CorpusTokens& tokens, const std::string& dtype);

}  // namespace vornix::python
