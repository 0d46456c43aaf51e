// Feeds arbitrary bytes to the "tokenizer.json" reader: it must never read
// out of bounds, overflow the stack or leave a position past the end, an
// accepted file always has a vocabulary, and any byte string escaped by our
// writers reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tokenizer/json_scan.h"
#include "tokenizer/tokenizer_json.h"
#include "tokenizer/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace vornix::tokenize;

  TokenizerData record;
  if (detail::parse_tokenizer_json_content(text, record)) {
    check(!record.vocab.empty());
    for (const UnigramEntry& entry : record.unigram_vocab) check(!entry.piece.empty());
    for (const auto& [left, right] : record.merges) check(!right.empty());
  }

  size_t pos = 0;
  std::string out;
  detail::json_read_string(text, pos, out);
  check(pos <= text.size());
  pos = 0;
  detail::json_skip_value(text, pos);
  check(pos <= text.size());

  const std::string quoted = "\"" + json_escape(text) + "\"";
  pos = 0;
  check(detail::json_read_string(quoted, pos, out));
  check(out == text && pos == quoted.size());
  return 0;
}
