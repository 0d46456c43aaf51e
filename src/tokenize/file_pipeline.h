#pragma once
// The per-file encode pipeline: one input file's text records become the
// framed ids of its kept documents (tokenize/document_rules.h), handed to a
// sink in document order. With an in-file thread count of 2 or more the
// file is encoded by the parallel mode (tokenize/parallel_encode.h); else on
// the calling thread.

#include <cstdint>
#include <string>

#include "tokenize/args.h"
#include "tokenize/document_rules.h"
#include "tokenize/file_task.h"
#include "tokenize/run_signature.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize::detail {

// True when every record was read, every kept document encoded and every id
// list accepted; `result` then holds the file's docs, skipped and tokens
// (reused false). False with the message of the first failure in `err`:
// the sink's, the reader's, or "failed to read input file: " + the id
// without URL credentials when the reader gave none; the counts are then
// partial. The sink is
// called only from this thread, with whole documents, at least one id a
// call. `progress` (may be empty) gets the encoded documents in steps of
// about 128, which add up to `docs`. Ids the sink accepted before a failure
// are the caller's to drop.
bool process_file_to_shards(const FileTask& task, const Args& settings,
                            const TokenizerEncoder& encoder, const PartSignature& signature,
                            const TokenSink& sink, uint64_t in_file_threads, PartResult& result,
                            const DocsProgress& progress, std::string& err);

}  // namespace vornix::tokenize::detail
