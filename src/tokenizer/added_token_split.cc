/*
 * Splits a text into plain-text and added-token segments. add indexes each content by its first
 * byte, keeping the distinct lengths longest first, so split tries at each position only the
 * lengths that could match there and takes the first hit, the longest.
 */
#include "tokenizer/added_token_split.h"

#include <algorithm>
#include <functional>

namespace vornix::tokenize {

void AddedTokenMatcher::add(const std::string& content, uint32_t id) {
  if (content.empty()) return;
  // second is true only for a first insert; a replaced id keeps its existing length entry.
  const bool is_new = ids_.insert_or_assign(content, id).second;
  if (!is_new) return;
  std::vector<size_t>& lengths = lengths_by_first_byte_[static_cast<unsigned char>(content[0])];
  if (std::find(lengths.begin(), lengths.end(), content.size()) == lengths.end()) {
    lengths.push_back(content.size());
    std::sort(lengths.begin(), lengths.end(), std::greater<size_t>());
  }
}

void AddedTokenMatcher::split(std::string_view text, std::vector<Segment>& out) const {
  size_t text_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lengths = lengths_by_first_byte_.find(static_cast<unsigned char>(text[pos]));
    const std::unordered_map<std::string, uint32_t>::const_iterator none = ids_.end();
    auto found = none;
    size_t found_length = 0;
    if (lengths != lengths_by_first_byte_.end()) {
      for (const size_t length : lengths->second) {
        if (length > text.size() - pos) continue;
        // Example: with tokens "<a>" and "<ab>", at "<ab>x" length 4 is tried first and matches,
        // so "<a>" is never tried.
        found = ids_.find(std::string(text.substr(pos, length)));
        if (found != none) {
          found_length = length;
          break;
        }
      }
    }
    if (found == none) {
      ++pos;
      continue;
    }
    if (pos > text_start) out.push_back({text.substr(text_start, pos - text_start)});
    out.push_back({text.substr(pos, found_length), true, found->second});
    pos += found_length;
    text_start = pos;
  }
  if (text_start < text.size()) out.push_back({text.substr(text_start)});
}

}  // namespace vornix::tokenize
