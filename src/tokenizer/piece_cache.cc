#include <string>

#include "tokenizer/tokenizer_encoder.h"

namespace vornix::tokenize {

size_t piece_cache_bytes(const TokenPieceCache& cache) {
  // A node holds the next pointer, the key, the ids and the cached hash; every
  // allocation costs about 16 bytes of its own.
  constexpr size_t kAllocation = 16;
  constexpr size_t kNode = sizeof(void*) + sizeof(std::string) + sizeof(std::vector<uint32_t>) +
                           sizeof(size_t) + kAllocation;
  const size_t inline_key = std::string().capacity();
  size_t bytes = cache.bucket_count() * sizeof(void*);
  for (const auto& [key, ids] : cache) {
    bytes += kNode;
    if (key.capacity() > inline_key) bytes += key.capacity() + 1 + kAllocation;
    if (ids.capacity() > 0) bytes += ids.capacity() * sizeof(uint32_t) + kAllocation;
  }
  return bytes;
}

}  // namespace vornix::tokenize
