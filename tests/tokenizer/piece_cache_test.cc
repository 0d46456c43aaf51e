#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokenizer/tokenizer_encoder.h"

namespace {

using vornix::tokenize::piece_cache_bytes;
using vornix::tokenize::TokenPieceCache;

// The count owners bound their cache by: it grows with the keys and ids
// held, long keys and long id lists counted in full.
TEST(PieceCacheBytes, CountsKeysIdsAndNodes) {
  TokenPieceCache cache;
  const size_t empty = piece_cache_bytes(cache);
  cache["bpe:a"] = {1};
  const size_t one = piece_cache_bytes(cache);
  EXPECT_GT(one, empty + 50);  // a node at least
  cache["wp:" + std::string(1 << 20, 'x')] = std::vector<uint32_t>(1 << 18, 7);
  EXPECT_GE(piece_cache_bytes(cache), one + (1 << 20) + 4 * (1 << 18));
  TokenPieceCache many;
  for (int i = 0; i < 10000; ++i) many["uni:w" + std::to_string(i)] = {1, 2};
  EXPECT_GT(piece_cache_bytes(many), 10000u * 64);
  EXPECT_LT(piece_cache_bytes(many), 10000u * 400);
}

}  // namespace
