#pragma once
// Cutting a count table down to its most frequent words, which is what keeps
// the memory of counting bounded.
//
// A cut keeps the k entries that come first when entries are ordered by
// count, higher first, and among equal counts by the word's bytes, smaller
// first. So what survives is a function of the table's contents alone, not
// of its insertion order, bucket count or the thread that filled it. Cuts
// select in linear average time (no sort) and drop the other entries in place.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "train/chunk_counts.h"
#include "training/word_counts.h"

// The min(k, size) first entries of `counts` (none for k = 0); `counts` is
// left empty, so callers assign the result back to it.
ChunkCounts reduce_top_k(ChunkCounts& counts, uint64_t k);

// The k first entries of `counts` when 0 < k < size, else all of them,
// handed over without copying; `counts` is left empty.
WordCounts prune_counts_top_k(WordCounts& counts, uint64_t k);

// Where a cut to the first k entries falls: every entry with a count above
// `threshold` stays, none below it does, and of those at the threshold the
// words up to `last_kept` stay (all of them when `all_tied_kept`).
struct CutLine {
  uint64_t threshold = 0;
  bool all_tied_kept = true;
  std::string last_kept;
};

inline bool kept_by_cut(const CutLine& line, std::string_view word, uint64_t count) {
  if (count != line.threshold) return count > line.threshold;
  return line.all_tied_kept || word <= line.last_kept;
}

// Order of words at the cut line: by their first eight bytes as one number
// (big-endian, short words padded with zero bytes), which settles most
// comparisons without following the word, then by the whole word.
struct TiedWord {
  uint64_t prefix = 0;
  std::string_view word;

  explicit TiedWord(std::string_view w) : word(w) {
    for (size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < w.size() ? static_cast<unsigned char>(w[i]) : 0u);
    }
  }
  bool operator<(const TiedWord& other) const {
    return prefix != other.prefix ? prefix < other.prefix : word < other.word;
  }
};

// The line of a cut to the first k (0 < k < their number) of the entries
// that for_each(fn) hands to fn(word, count). Two selections: the k-th highest
// count (small counts by a histogram, the others by a selection), then,
// among the words holding exactly that count, the last one that still fits.
// The words must stay valid while this runs.
template <typename ForEach>
CutLine find_cut_line(ForEach&& for_each, uint64_t k) {
  constexpr uint64_t kHistogram = 1024;
  CutLine line;
  uint64_t above = 0;
  {
    std::vector<uint64_t> at_count(kHistogram, 0);
    std::vector<uint64_t> large;
    for_each([&](std::string_view, uint64_t count) {
      if (count < kHistogram) {
        ++at_count[count];
      } else {
        large.push_back(count);
      }
    });
    if (large.size() >= k) {
      const auto kth = large.begin() + static_cast<std::ptrdiff_t>(k - 1);
      std::nth_element(large.begin(), kth, large.end(), std::greater<uint64_t>());
      line.threshold = *kth;
      for (const uint64_t c : large) above += c > line.threshold ? 1 : 0;
    } else {
      above = large.size();
      uint64_t count = kHistogram - 1;
      while (above + at_count[count] < k) above += at_count[count--];
      line.threshold = count;
    }
  }
  // At most k - 1 counts lie above the k-th, so at least one tied word stays.
  const uint64_t tied_kept = k - above;
  std::vector<TiedWord> tied;
  for_each([&](std::string_view word, uint64_t count) {
    if (count == line.threshold) tied.emplace_back(word);
  });
  if (tied.size() > tied_kept) {
    const auto last = tied.begin() + static_cast<std::ptrdiff_t>(tied_kept - 1);
    std::nth_element(tied.begin(), last, tied.end());
    line.all_tied_kept = false;
    line.last_kept.assign(last->word);
  }
  return line;
}
