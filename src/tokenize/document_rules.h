#pragma once
// What the encode pipeline does to every document, in both of its modes: the
// budgets it derives from the settings, which texts it keeps and how it cuts
// them, how it frames their ids, and how it bounds a piece cache.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenize/args.h"
#include "tokenize/run_signature.h"
#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

// Receives the ids of whole documents, in document order. False refuses
// them and leaves a message in `err`.
using TokenSink = std::function<bool(const std::vector<uint32_t>& ids, std::string& err)>;

// Told how many documents were encoded since its last call; never called
// with 0.
using DocsProgress = std::function<void(uint64_t docs)>;

namespace detail {

// Documents between two progress reports of either mode.
inline constexpr uint64_t kProgressDocsStep = 128;

// Per file (and, in the parallel mode, per encode thread); the job does not
// divide them among its workers.
struct FileBudgets {
  uint64_t flush_threshold = 262144;    // ids the single-thread mode collects per sink call
  uint64_t cache_entry_limit = 50000;   // piece-cache entries before it is emptied; 0 = every unit
  uint64_t initial_cache_room = 50000;  // entries reserved in a new cache
  uint64_t initial_buffer_room = 262144;  // ids reserved in the single-thread buffer
};

// The budgets of `cache_max_entries` and `max_memory_mb`: with a cap of at
// least 4 MiB a quarter of it in 4-byte ids is the flush threshold, and any
// cap allows at most 6144 cache entries per MiB.
FileBudgets derive_file_budgets(const Args& settings);

// Code points of `text` as next_codepoint steps it (a byte that starts no
// complete sequence counts as one).
uint64_t utf8_char_count(std::string_view text);

enum class DocumentFate {
  kIgnored,  // empty: counted nowhere
  kSkipped,  // fewer than min_chars code points
  kKept,
};

// The filter and the cut: an empty text is ignored, one shorter than
// `min_chars` code points skipped; a kept text longer than `max_chars` (when
// not 0) is cut to its first `max_chars` code points, which `kept` then
// views (else it views the whole text).
DocumentFate filter_document(std::string_view text, const Args& settings, std::string_view& kept);

// Appends the framed ids of one kept text to `ids`: the BOS id when
// `signature.bos_id` >= 0, the text's ids, the EOS id when `eos_id` >= 0.
void encode_document(std::string_view text, const TokenizerEncoder& encoder,
                     const PartSignature& signature, TokenPieceCache& cache,
                     std::vector<uint32_t>& ids);

// A new cache's room: min(limit, 65536) entries, none for a limit of 0.
void reserve_piece_cache(TokenPieceCache& cache, const FileBudgets& budgets);

// After a unit of work (a document, or a batch in the parallel mode): the
// cache is emptied whole, its buckets freed, when the limit is 0 or the
// cache holds more entries than the limit.
void bound_piece_cache(TokenPieceCache& cache, uint64_t limit);

}  // namespace detail
}  // namespace vornix::tokenize
