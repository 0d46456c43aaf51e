/*
 * Re-encodes text into norm one code point at a time, noting where each one starts in bounds.
 */
#include "tokenizer/encoder_detail.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize::detail {

void split_codepoint_offsets(std::string_view text, std::string& norm,
                             std::vector<uint32_t>& bounds) {
  norm.clear();
  bounds.clear();
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    bounds.push_back(static_cast<uint32_t>(norm.size()));
    append_utf8(cp, norm);
  }
  // A closing end offset, so empty text gives {0}.
  bounds.push_back(static_cast<uint32_t>(norm.size()));
}

}  // namespace vornix::tokenize::detail
