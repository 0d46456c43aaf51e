// Loads the bytes before the first NUL as a "tokenizer.json" and encodes the
// rest with it: no crash, no read out of bounds, every id emitted is one the
// model has, and a warm cache gives the same ids as a fresh one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer_encoder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::tokenize;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string json(input.substr(0, split));
  const std::string_view text = split == std::string_view::npos ? "" : input.substr(split + 1);

  TokenizerData record;
  if (!detail::parse_tokenizer_json_content(json, record)) return 0;
  TokenizerEncoder enc;
  enc.load_from_data(std::move(record));

  TokenPieceCache cache;
  std::vector<uint32_t> ids;
  enc.encode_text_append(text, cache, ids);
  for (const uint32_t id : ids) check(id < enc.id_limit() && !enc.id_to_token(id).empty());
  std::vector<uint32_t> again;
  enc.encode_text_append(text, cache, again);
  check(again == ids);
  enc.decode(ids, true, true);
  enc.decode(ids, false, false);
  return 0;
}
