/*
 * Counts each document's words into a per-batch table and keeps that table bounded.
 * build_process_text_callback builds one shared rule holding a config copy and the byte-level
 * alphabet. Each callback call cuts the text, splits it by trainer, counts each word and calls
 * maybe_reduce_local, which cuts the table every chunk_docs documents and whenever it exceeds the
 * local cap.
 */
#include "train/word_counting.h"

#include <limits>
#include <memory>
#include <string_view>

#include "base/config.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/utf8.h"
#include "train/top_k_cut.h"

namespace {

// try_emplace adds a zero count only for a new word; a count at UINT32_MAX stays put, and a built
// cut index learns every change.
void count_word(BatchCounts& batch, std::string&& word) {
  const auto entry = batch.counts.try_emplace(std::move(word), 0).first;
  const uint32_t before = entry->second;
  if (before != std::numeric_limits<uint32_t>::max()) ++entry->second;
  if (batch.cut_index.built) note_count_change(batch.cut_index, entry->first, before, entry->second);
}

// What every call reads; built once, then shared read-only by all copies.
struct CountingRule {
  Config config;
  ByteToUnicodeStr byte_chars;
};

void process_text(const CountingRule& rule, const std::string& raw, BatchCounts& batch,
                  uint64_t& docs, uint64_t& since_cut, uint64_t local_cap) {
  const Config& config = rule.config;
  const std::string_view text = counted_part(raw, config);
  if (config.trainer == TrainerKind::byte_bpe) {
    for (const std::string& piece : pretokenize(text)) {
      if (piece.empty()) continue;
      std::string word = byte_level_encode(piece, rule.byte_chars);
      if (!word.empty()) count_word(batch, std::move(word));
    }
  } else {
    for (std::string& word : split_whitespace_words(text)) {
      if (!word.empty()) count_word(batch, std::move(word));
    }
  }
  ++docs;
  maybe_reduce_local(batch, config, since_cut, local_cap);
}

}  // namespace

std::string_view counted_part(std::string_view text, const Config& config) {
  // A text of at most max_chars_per_doc bytes has no more code points than
  // that, so only longer ones are stepped through.
  if (config.max_chars_per_doc == 0 || text.size() <= config.max_chars_per_doc) return text;
  return utf8_prefix(text, config.max_chars_per_doc);
}

uint64_t batch_cut_size(const Config& config, uint64_t local_cap) {
  // Example: top_k 5000 with local_cap 20000 gives 5000; top_k 0 gives 20000; both 0 give 0, which
  // means no cut.
  if (config.top_k == 0) return local_cap;
  if (local_cap == 0) return config.top_k;
  return config.top_k < local_cap ? config.top_k : local_cap;
}

ProcessTextFn build_process_text_callback(const Config& config) {
  auto rule = std::make_shared<const CountingRule>(
      CountingRule{config, build_byte_to_unicode_str(build_byte_to_unicode_cp())});
  return [rule](const std::string& text, BatchCounts& batch, uint64_t& docs, uint64_t& since_cut,
                uint64_t local_cap) { process_text(*rule, text, batch, docs, since_cut, local_cap); };
}

void maybe_reduce_local(BatchCounts& batch, const Config& config, uint64_t& since_cut,
                        uint64_t local_cap) {
  ChunkCounts& counts = batch.counts;
  ++since_cut;
  if (config.chunk_docs != 0 && since_cut >= config.chunk_docs) {
    const uint64_t k = batch_cut_size(config, local_cap);
    // No cut when k is 0 or the table already fits in k; since_cut restarts either way.
    if (k != 0 && k < counts.size()) {
      counts = reduce_top_k(counts, k);
      // The index described the table before this cut, so it is cleared here.
      clear_cap_cut_index(batch.cut_index);
    }
    since_cut = 0;
  }
  if (local_cap == 0 || counts.size() <= local_cap) return;
  // Once the table has been cut, the next cuts take the last entries from
  // the index; a full cut (re)builds it.
  if (!batch.cut_index.built ||
      !drop_last_entries(counts, batch.cut_index, counts.size() - local_cap)) {
    // Reached without a built index or when drop_last_entries returns false; the full cut rebuilds
    // the index.
    counts = reduce_top_k(counts, local_cap);
    build_cap_cut_index(counts, local_cap, batch.cut_index);
  }
}
