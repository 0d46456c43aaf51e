#pragma once
// Counting the words of one document into a batch table, split exactly as
// the trained tokenizer will later split text: for byte_bpe the
// pre-tokenizer's pieces mapped through the byte-level alphabet, for every
// other trainer the runs between white space.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "train/cap_cut_index.h"
#include "train/chunk_counts.h"

struct Config;

// One batch's table while its documents are counted, with the index that
// keeps its per-document cap cut in proportion to what a document changed
// rather than to the table's size.
struct BatchCounts {
  ChunkCounts counts;
  CapCutIndex cut_index;
};

// process_text(text, batch, docs, since_cut, local_cap): cuts the text to
// max_chars_per_doc code points (0 = whole), adds 1 to the count of each of
// its words (a count stops at 4,294,967,295 instead of wrapping), adds 1 to
// `docs` (also for a document without words), then calls maybe_reduce_local.
// One callback may be called from many threads at once, each with its own
// table and counters.
using ProcessTextFn = std::function<void(const std::string& text, BatchCounts& batch,
                                         uint64_t& docs, uint64_t& since_cut, uint64_t local_cap)>;

// The part of a document that process_text counts: its first
// max_chars_per_doc code points (the whole text for 0), viewed in `text`.
std::string_view counted_part(std::string_view text, const Config& config);

// The callback for a run, holding a copy of `config` (trainer,
// max_chars_per_doc, chunk_docs and top_k are read from it) and the
// byte-level alphabet, both built once here.
ProcessTextFn build_process_text_callback(const Config& config);

// How many words a batch table is cut to: the smaller of the nonzero values
// among top_k and `local_cap`; 0 (no cut) when both are 0.
uint64_t batch_cut_size(const Config& config, uint64_t local_cap);

// Called after each document: every chunk_docs documents (when chunk_docs is
// not 0) cuts the table to batch_cut_size (no cut when that is 0) and
// restarts `since_cut`; then, with a nonzero local cap, cuts the table back
// to local_cap entries whenever it holds more. Every cut keeps exactly what
// reduce_top_k keeps.
void maybe_reduce_local(BatchCounts& batch, const Config& config, uint64_t& since_cut,
                        uint64_t local_cap);
