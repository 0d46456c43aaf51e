#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoder_test_models.h"

namespace {

using namespace encoder_test;
using vornix::tokenize::UnigramEntry;

// A Unigram model whose pieces take ids 0, 1, 2, ... in list order.
TokenizerEncoder unigram(const std::vector<UnigramEntry>& pieces, std::optional<uint32_t> unk_id) {
  TokenizerData data;
  data.model_kind = ModelKind::Unigram;
  data.pre_tokenizer_kind = PreTokenizerKind::Whitespace;
  for (size_t i = 0; i < pieces.size(); ++i) data.vocab[pieces[i].piece] = static_cast<uint32_t>(i);
  data.unigram_vocab = pieces;
  data.has_unk_id = unk_id.has_value();
  data.unk_id = unk_id.value_or(0);
  return make_encoder(std::move(data));
}

TEST(EncodeUnigram, FirstCandidateKeepsAPositionOnEqualTotals) {
  // Binary fractions, so the sums are exact.
  const TokenizerEncoder whole = unigram({{"a", -0.5}, {"b", -0.25}, {"ab", -0.75}}, {});
  EXPECT_EQ(texts(whole, encode(whole, "ab")), "ab");
  const TokenizerEncoder split = unigram({{"a", -0.5}, {"b", -0.25}, {"ab", -0.875}}, {});
  EXPECT_EQ(texts(split, encode(split, "ab")), "a|b");
  const TokenizerEncoder chain = unigram({{"a", -1}, {"aa", -1.5}, {"aaa", -3}}, {});
  EXPECT_EQ(texts(chain, encode(chain, "aaaa")), "aa|aa");
  // Equal totals: start 3 reaches position 5 before start 4 does.
  EXPECT_EQ(texts(chain, encode(chain, "aaaaa")), "a|aa|aa");
}

// Expected ids as the reference library gives them for the same model.
TEST(EncodeUnigram, UncoveredTextBecomesFusedUnknownIds) {
  const TokenizerEncoder enc =
      unigram({{"<unk>", 0}, {"a", -1}, {"b", -2}, {"ab", -2.5}, {"cd", -1}}, 0u);
  ASSERT_TRUE(enc.has_unk);
  EXPECT_EQ(enc.unk_token, "<unk>");
  struct Case {
    std::string text;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"ab", {3}},        {"axb", {1, 0, 2}}, {"xxa", {0, 1}},    {"c", {0}},
      {"cd", {4}},        {"acdx", {1, 4, 0}}, {"d", {0}},        {"<unk>a", {0, 1}},
      {"a<unk>x", {1, 0}}, {"xyz", {0}},       {"xa ab x", {0, 1, 3, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(enc, c.text), c.ids) << c.text;

  // A fused run whose text is a piece is that piece (two unknown code
  // points outscore "xy" here).
  EXPECT_EQ(encode(unigram({{"<unk>", 30}, {"a", 30}, {"xy", 30}}, 0u), "xy"),
            (std::vector<uint32_t>{2}));
  // A position without a one-code-point piece offers the unknown token even
  // where longer pieces start.
  EXPECT_EQ(encode(unigram({{"<unk>", 30}, {"ab", 30}, {"b", 30}}, 0u), "ab"),
            (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(encode(unigram({{"<unk>", -1}, {"ab", -12}, {"b", -1}, {"q", -1}}, 0u), "ab"),
            (std::vector<uint32_t>{1}));
  const TokenizerEncoder unk_second = unigram({{"a", -1}, {"<unk>", -1}}, 1u);
  EXPECT_EQ(encode(unk_second, "xa ax"), (std::vector<uint32_t>{1, 0, 0, 1}));
}

TEST(EncodeUnigram, WithoutUnknownTokenUncoveredWordsGiveNothing) {
  const TokenizerEncoder enc = unigram({{"a", -1}, {"b", -2}}, {});
  EXPECT_FALSE(enc.has_unk);
  EXPECT_EQ(texts(enc, encode(enc, "ab axb ba")), "a|b|b|a");
  // An "unk_id" past the vocabulary names no token.
  EXPECT_FALSE(unigram({{"a", -1}}, 5u).has_unk);
  // No pieces at all: nothing, with or without an unknown token.
  TokenizerData empty_piece;
  empty_piece.model_kind = ModelKind::Unigram;
  empty_piece.vocab[""] = 0;
  const TokenizerEncoder none = make_encoder(std::move(empty_piece));
  EXPECT_TRUE(none.unigram_pieces.empty());
  EXPECT_TRUE(encode(none, "abc").empty());
}

// Every segmentation of `word` (as code points = bytes here: ASCII only),
// scored left to right; with an unknown token, a position where no
// one-character piece starts may also be taken as the unknown token.
struct Oracle {
  Oracle(const TokenizerEncoder& e, const std::string& w) : enc(e), word(w) {}
  const TokenizerEncoder& enc;
  const std::string& word;
  double best = -1e300;
  // The paths of the best total: (end, piece index or -1 for unknown) each.
  std::vector<std::vector<std::pair<size_t, int>>> best_paths;
  std::vector<std::pair<size_t, int>> path;

  void search(size_t pos, double total) {
    if (pos == word.size()) {
      if (best_paths.empty() || total > best) {
        best = total;
        best_paths.clear();
      }
      if (total == best) best_paths.push_back(path);
      return;
    }
    bool single = false;
    for (size_t k = 0; k < enc.unigram_pieces.size(); ++k) {
      const std::string& piece = enc.unigram_pieces[k].piece;
      if (word.compare(pos, piece.size(), piece) != 0) continue;
      single = single || piece.size() == 1;
      path.emplace_back(pos + piece.size(), static_cast<int>(k));
      search(pos + piece.size(), total + enc.unigram_pieces[k].score);
      path.pop_back();
    }
    if (enc.has_unk && !single) {
      path.emplace_back(pos + 1, -1);
      search(pos + 1, total + enc.unigram_unk_score);
      path.pop_back();
    }
  }

  // The ids of a path, runs of unknown tokens fused into one.
  std::vector<uint32_t> ids(const std::vector<std::pair<size_t, int>>& best_path) const {
    std::vector<uint32_t> out;
    size_t start = 0;
    size_t run_start = 0;
    bool in_run = false;
    const auto close_run = [&](size_t end) {
      if (!in_run) return;
      const std::string text = word.substr(run_start, end - run_start);
      uint32_t id = enc.unk_id;
      for (const auto& piece : enc.unigram_pieces) {
        if (piece.piece == text) id = piece.id;
      }
      out.push_back(id);
      in_run = false;
    };
    for (const auto& [end, k] : best_path) {
      const bool unknown = k < 0 || (enc.has_unk && enc.unigram_pieces[k].id == enc.unk_id);
      if (unknown) {
        if (!in_run) run_start = start;
        in_run = true;
      } else {
        close_run(start);
        out.push_back(enc.unigram_pieces[k].id);
      }
      start = end;
    }
    close_run(start);
    return out;
  }
};

TEST(EncodeUnigram, ViterbiFindsTheBestSegmentationOnRandomModels) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> score(-8.0, -0.1);
  for (int round = 0; round < 400; ++round) {
    const bool with_unk = round % 2 == 1;
    const int letters = 2 + static_cast<int>(rng() % 3);
    std::vector<UnigramEntry> pieces;
    if (with_unk) pieces.push_back({"<unk>", score(rng)});
    std::vector<std::string> seen;
    const int count = 2 + static_cast<int>(rng() % 10);
    for (int i = 0; i < count; ++i) {
      std::string piece;
      const int length = 1 + static_cast<int>(rng() % 3);
      for (int j = 0; j < length; ++j) piece += static_cast<char>('a' + rng() % letters);
      if (std::find(seen.begin(), seen.end(), piece) != seen.end()) continue;
      seen.push_back(piece);
      pieces.push_back({piece, score(rng)});
    }
    const TokenizerEncoder enc = unigram(pieces, with_unk ? std::optional<uint32_t>(0) : std::nullopt);
    for (int w = 0; w < 8; ++w) {
      std::string word;
      const int length = 1 + static_cast<int>(rng() % 9);
      // One letter past the alphabet so some words hold an uncovered character.
      for (int j = 0; j < length; ++j) word += static_cast<char>('a' + rng() % (letters + 1));
      Oracle oracle(enc, word);
      oracle.search(0, 0.0);
      const std::vector<uint32_t> got = encode(enc, word);
      if (oracle.best_paths.empty()) {
        ASSERT_TRUE(got.empty()) << word;
        continue;
      }
      // Paths that tie (the same pieces in another order) are all right.
      bool matched = false;
      for (const auto& best_path : oracle.best_paths) matched = matched || got == oracle.ids(best_path);
      ASSERT_TRUE(matched) << "round " << round << " word " << word << " got " << texts(enc, got);
    }
  }
}

TEST(EncodeUnigram, MatchComparesCodePointsFromAPosition) {
  const std::vector<std::string> text = {"a", "\xC3\xA9", "b"};
  EXPECT_TRUE(TokenizerEncoder::unigram_match({"\xC3\xA9", "b"}, text, 1));
  EXPECT_FALSE(TokenizerEncoder::unigram_match({"\xC3\xA9", "b"}, text, 2));
  EXPECT_FALSE(TokenizerEncoder::unigram_match({"a", "b"}, text, 0));
  EXPECT_TRUE(TokenizerEncoder::unigram_match({}, text, 3));
  EXPECT_FALSE(TokenizerEncoder::unigram_match({}, text, 4));
}

}  // namespace
