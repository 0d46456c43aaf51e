#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "tokenizer/tokenizer_encoder.h"

namespace {

using vornix::tokenize::piece_hash;
using vornix::tokenize::PieceModel;
using vornix::tokenize::TokenPieceCache;

std::span<const uint32_t> put(TokenPieceCache& cache, PieceModel model, const std::string& piece,
                              const std::vector<uint32_t>& ids) {
  return cache.insert(model, piece, piece_hash(model, piece), ids);
}

std::vector<uint32_t> get(const TokenPieceCache& cache, PieceModel model, const std::string& piece) {
  std::span<const uint32_t> ids;
  if (!cache.find(model, piece, piece_hash(model, piece), ids)) return {0xDEAD};
  return {ids.begin(), ids.end()};
}

// Many entries through several table growths: every one found with its
// ids, absent ones and other model tags not, empty id lists kept apart
// from absent entries, spans stable while the cache grows.
TEST(PieceCache, FindsWhatWasInsertedThroughGrowth) {
  TokenPieceCache cache;
  std::mt19937 rng(7);
  std::vector<std::string> pieces;
  std::vector<std::vector<uint32_t>> ids;
  std::vector<std::span<const uint32_t>> spans;
  for (int i = 0; i < 50000; ++i) {
    std::string piece(rng() % 40, '\0');
    for (char& c : piece) c = static_cast<char>(rng() % 4);  // short alphabet: many near misses
    piece += std::to_string(i);
    std::vector<uint32_t> these(rng() % 5);
    for (uint32_t& id : these) id = rng();
    spans.push_back(put(cache, PieceModel::Bpe, piece, these));
    pieces.push_back(piece);
    ids.push_back(these);
  }
  EXPECT_EQ(cache.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(get(cache, PieceModel::Bpe, pieces[i]), ids[i]) << i;
    ASSERT_EQ(std::vector<uint32_t>(spans[i].begin(), spans[i].end()), ids[i]) << i;
    ASSERT_EQ(cache.count(PieceModel::WordPiece, pieces[i]), 0u);
  }
  EXPECT_EQ(cache.count(PieceModel::Bpe, "absent"), 0u);
  EXPECT_EQ(cache.count(PieceModel::Bpe, ""), 0u);
  put(cache, PieceModel::Unigram, "", {});
  EXPECT_EQ(cache.count(PieceModel::Unigram, ""), 1u);
  EXPECT_TRUE(get(cache, PieceModel::Unigram, "").empty());
}

// The count owners bound their cache by: it grows with the keys and ids
// held, long keys and long id lists counted in full; clear() keeps the room
// for the next fill, rehash(0) of an empty cache and a fresh swap give it back.
TEST(PieceCache, BytesFollowTheContentAndRoomIsReleased) {
  TokenPieceCache cache;
  EXPECT_EQ(cache.bytes(), 0u);
  put(cache, PieceModel::Bpe, "a", {1});
  const size_t one = cache.bytes();
  EXPECT_GT(one, 0u);
  put(cache, PieceModel::WordPiece, std::string(1 << 20, 'x'), std::vector<uint32_t>(1 << 18, 7));
  EXPECT_GE(cache.bytes(), one + (1 << 20) + 4 * (1 << 18));
  TokenPieceCache many;
  for (int i = 0; i < 100000; ++i) put(many, PieceModel::Unigram, "w" + std::to_string(i), {1, 2});
  EXPECT_GT(many.bytes(), 100000u * 24);
  EXPECT_LT(many.bytes(), 100000u * 100);

  const size_t full = many.bytes();
  many.clear();
  EXPECT_TRUE(many.empty());
  EXPECT_EQ(many.count(PieceModel::Unigram, "w5"), 0u);
  for (int i = 0; i < 100000; ++i) put(many, PieceModel::Unigram, "v" + std::to_string(i), {3, 4});
  EXPECT_EQ(many.bytes(), full);  // the same room, filled again
  EXPECT_EQ(get(many, PieceModel::Unigram, "v99999"), (std::vector<uint32_t>{3, 4}));
  many.clear();
  many.rehash(0);
  EXPECT_EQ(many.bytes(), 0u);
  TokenPieceCache().swap(cache);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_TRUE(cache.empty());

  TokenPieceCache reserved;
  reserved.reserve(65536);  // the table comes at once
  EXPECT_GE(reserved.bytes(), 65536u * 24);
}

}  // namespace
