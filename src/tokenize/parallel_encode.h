#pragma once
// The parallel mode of the per-file pipeline, for one large file: a reader
// thread filters and cuts the records and groups them into numbered batches;
// encode threads frame and encode batches, each with its own piece cache;
// the calling thread hands the results to the sink strictly by number, so
// the sink sees exactly the ids of the single-thread mode, in file order.
//
// Memory stays bounded whatever the file: the reader waits while the batch
// queue is full, and an encode thread waits before it posts a result that
// lies too far ahead of the one the calling thread needs next, so a slow
// early batch cannot pile up the results behind it.

#include <cstdint>
#include <string>
#include <vector>

#include "tokenize/args.h"
#include "tokenize/document_rules.h"
#include "tokenize/file_task.h"
#include "tokenize/run_signature.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize::detail {

// A unit of work from the reader to the encode threads.
struct EncodeBatch {
  uint64_t seq = 0;                // 0 for the file's first batch, then 1, 2, ...
  std::vector<std::string> texts;  // filtered and cut, in file order
};

// A result from an encode thread to the calling thread.
struct EncodedBatch {
  uint64_t seq = 0;
  std::vector<uint32_t> tokens;  // [bos] ids [eos] of every text in order
  uint64_t docs = 0;             // texts encoded
  uint64_t token_count = 0;      // tokens.size()
};

// Bytes of text after which the reader closes a batch: the file cut into
// about four batches per thread (at most 128), each 4 to 64 MiB; 4 MiB for
// an empty file.
uint64_t derive_stream_target_bytes(uint64_t file_size, uint64_t threads);

// Batches the queue holds at most, and results that may wait for their turn
// at most: max(4 x threads, 8) each.
uint64_t parallel_queue_bound(uint64_t threads);

// What a call saw at its fullest, for tests of the bounds.
struct ParallelPeaks {
  uint64_t queued_batches = 0;
  uint64_t waiting_results = 0;
};

// The parallel mode of process_file_to_shards with `encode_threads` (>= 2)
// encode threads; same contract. `peaks` may be null.
bool encode_file_parallel(const FileTask& task, const Args& settings,
                          const TokenizerEncoder& encoder, const PartSignature& signature,
                          const TokenSink& sink, uint64_t encode_threads,
                          const FileBudgets& budgets, PartResult& result,
                          const DocsProgress& progress, std::string& err,
                          ParallelPeaks* peaks = nullptr);

}  // namespace vornix::tokenize::detail
