#pragma once
// Cutting the added tokens that a file does not mark special out of a text
// before the model runs, as the Hugging Face tokenizers library does: at the
// leftmost place where one occurs, the longest one found there. Special
// added tokens are never looked for in text (a text that spells
// "<|endoftext|>" is encoded as ordinary text, never as that token).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornix::tokenize {

class AddedTokenMatcher {
 public:
  // `content` must not be empty; a later add of the same content replaces
  // its id.
  void add(const std::string& content, uint32_t id);
  bool empty() const { return ids_.empty(); }

  // A piece of a text: an added token's id, or text between them.
  struct Segment {
    std::string_view text;
    bool is_token = false;
    uint32_t id = 0;
  };
  // The segments of `text` in order; text segments are never empty.
  void split(std::string_view text, std::vector<Segment>& out) const;

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  // First byte -> the lengths of the contents that begin with it, longest first.
  std::unordered_map<unsigned char, std::vector<size_t>> lengths_by_first_byte_;
};

}  // namespace vornix::tokenize
