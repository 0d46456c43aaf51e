/*
 * Derives per-file budgets from the memory cap and the cache setting. Finds a text's cut in the
 * same pass that counts its code points, frames ids with optional BOS and EOS, and empties piece
 * caches that outgrow their limit.
 */
#include "tokenize/document_rules.h"

#include <algorithm>

#include "tokenizer/utf8.h"

namespace vornix::tokenize::detail {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kDefaultFlushThreshold = 262144;
constexpr uint64_t kMaxInitialCacheRoom = 65536;
constexpr uint64_t kMaxInitialBufferRoom = 1048576;

}  // namespace

FileBudgets derive_file_budgets(const Args& settings) {
  FileBudgets b;
  // Zero when no memory cap is set; then the flush threshold falls back to the default and the
  // cache limit stays as configured.
  const uint64_t cap_bytes = settings.max_memory_mb * kMiB;
  // For example, a 64 MiB cap gives 4194304 ids, which is 16 MiB of 4-byte ids.
  b.flush_threshold = settings.max_memory_mb >= 4 ? cap_bytes / 16 : kDefaultFlushThreshold;
  b.cache_entry_limit = settings.cache_max_entries;
  if (settings.max_memory_mb != 0 && settings.cache_max_entries != 0) {
    // This is 6144 entries per MiB of cap; with 2 MiB the limit becomes min(setting, 12288).
    b.cache_entry_limit =
        std::min(settings.cache_max_entries, std::max<uint64_t>(1, cap_bytes * 3 / 512));
  }
  b.initial_cache_room = std::min(b.cache_entry_limit, kMaxInitialCacheRoom);
  b.initial_buffer_room = std::min(b.flush_threshold, kMaxInitialBufferRoom);
  return b;
}

uint64_t utf8_char_count(std::string_view text) {
  uint64_t count = 0;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) ++count;
  return count;
}

DocumentFate filter_document(std::string_view text, const Args& settings, std::string_view& kept) {
  if (text.empty()) return DocumentFate::kIgnored;
  // One pass counts the code points and finds where the cut falls; the cut
  // is the prefix that truncate_utf8 gives, stepped the same way.
  uint64_t count = 0;
  size_t pos = 0;
  size_t cut = text.size();
  uint32_t cp = 0;
  const uint64_t max_chars = settings.max_chars;
  while (next_codepoint(text, pos, cp)) {
    // cut is the byte offset just past the max_chars-th code point; with max_chars 0 the count
    // never equals it, so cut keeps the full size. For "abcde" with max_chars 3, cut becomes 3 and
    // kept is "abc".
    if (++count == max_chars) cut = pos;
  }
  // The minimum is checked against the full count, before any cut.
  if (count < settings.min_chars) return DocumentFate::kSkipped;
  kept = max_chars != 0 && count > max_chars ? text.substr(0, cut) : text;
  return DocumentFate::kKept;
}

void encode_document(std::string_view text, const TokenizerEncoder& encoder,
                     const PartSignature& signature, TokenPieceCache& cache,
                     std::vector<uint32_t>& ids) {
  if (signature.bos_id >= 0) ids.push_back(static_cast<uint32_t>(signature.bos_id));
  encoder.encode_text_append(text, cache, ids);
  if (signature.eos_id >= 0) ids.push_back(static_cast<uint32_t>(signature.eos_id));
}

void reserve_piece_cache(TokenPieceCache& cache, const FileBudgets& budgets) {
  if (budgets.initial_cache_room > 0) {
    cache.reserve(static_cast<size_t>(budgets.initial_cache_room));
  }
}

void bound_piece_cache(TokenPieceCache& cache, uint64_t limit) {
  if (limit != 0 && cache.size() <= limit) return;
  cache.clear();
  // rehash(0) on the now empty table lets it shrink the bucket array it grew to.
  cache.rehash(0);
}

}  // namespace vornix::tokenize::detail
