#include <algorithm>
#include <cstddef>

#include "tokenizer/encoder_detail.h"

namespace vornix::tokenize {
namespace detail {
namespace {

// Greedy from the left: at each position take the longest token of the
// vocabulary, every piece but the first spelt with the prefix. When some
// rest of the word matches nothing, the word becomes the unknown token, or,
// in a model without one, keeps the pieces matched so far.
void longest_matches(const TokenizerEncoder& enc, std::string_view word, EncodeScratch& scratch,
                     std::vector<uint32_t>& out) {
  std::string& norm = scratch.norm;
  std::vector<uint32_t>& bounds = scratch.bounds;
  std::string& candidate = scratch.candidate;
  split_codepoint_offsets(word, norm, bounds);
  const size_t n = bounds.size() - 1;
  if (n == 0) return;
  if (n > enc.max_input_chars_per_word) {
    if (enc.has_unk) out.push_back(enc.unk_id);
    return;
  }
  const size_t first = out.size();
  const std::string& prefix = enc.continuing_subword_prefix;
  size_t start = 0;
  while (start < n) {
    const size_t prefix_size = start > 0 ? prefix.size() : 0;
    bool found = false;
    // Only candidates no longer than the longest token can match, so the
    // search starts at the last code point that keeps within it: the work
    // per start is bounded by the vocabulary, not by the word.
    if (prefix_size <= enc.wordpiece_max_token_bytes) {
      const uint32_t limit =
          bounds[start] + static_cast<uint32_t>(std::min<size_t>(
                              enc.wordpiece_max_token_bytes - prefix_size, UINT32_MAX - bounds[start]));
      const size_t last = static_cast<size_t>(
          std::upper_bound(bounds.begin() + static_cast<std::ptrdiff_t>(start + 1), bounds.end(), limit) -
          bounds.begin() - 1);
      for (size_t end = last; end > start; --end) {
        candidate.assign(prefix, 0, prefix_size);
        candidate.append(norm, bounds[start], bounds[end] - bounds[start]);
        const auto it = enc.vocab.find(candidate);
        if (it != enc.vocab.end() &&
            (enc.added_only_tokens.empty() || enc.added_only_tokens.count(candidate) == 0)) {
          out.push_back(it->second);
          start = end;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      if (enc.has_unk) {
        out.resize(first);
        out.push_back(enc.unk_id);
      }
      return;
    }
  }
}

}  // namespace

void wordpiece_encode(const TokenizerEncoder& enc, std::string_view word,
                      EncodeScratch& scratch, std::vector<uint32_t>& out) {
  longest_matches(enc, word, scratch, out);
  trim_scratch(scratch.norm, scratch.bounds, scratch.candidate);
}

}  // namespace detail

}  // namespace vornix::tokenize
