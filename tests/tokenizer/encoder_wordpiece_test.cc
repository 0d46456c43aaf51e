#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_test_models.h"

namespace {

using namespace encoder_test;

TokenizerEncoder wordpiece(const std::vector<std::string>& tokens, const std::string& unk,
                           const std::string& prefix = "##", uint32_t max_chars = 100) {
  TokenizerData data = data_with_vocab(tokens);
  data.model_kind = ModelKind::WordPiece;
  data.pre_tokenizer_kind = PreTokenizerKind::Whitespace;
  data.unk_token = unk;
  data.continuing_subword_prefix = prefix;
  data.max_input_chars_per_word = max_chars;
  return make_encoder(std::move(data));
}

TEST(EncodeWordPiece, GreedyLongestMatchWithPrefix) {
  const std::vector<std::string> vocab = {"[UNK]", "un", "##aff", "##able", "aff", "##a", "##ff"};
  const TokenizerEncoder with_unk = wordpiece(vocab, "[UNK]");
  const TokenizerEncoder without = wordpiece(vocab, "");
  struct Case {
    std::string text;
    std::string with_unk;
    std::string without;
  };
  const Case cases[] = {
      {"unaffable", "un|##aff|##able", "un|##aff|##able"},
      {"unknown", "[UNK]", "un"},  // a failing rest drops the word, or keeps what matched
      {"aff", "aff", "aff"},
      {"unaff", "un|##aff", "un|##aff"},  // longest first: ##aff, not ##a ##ff
      {"unaffable  aff\tun", "un|##aff|##able|aff|un", "un|##aff|##able|aff|un"},
      {"affaff", "aff|##aff", "aff|##aff"},
      {"", "", ""},
      {" \t ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(with_unk, encode(with_unk, c.text)), c.with_unk) << c.text;
    EXPECT_EQ(texts(without, encode(without, c.text)), c.without) << c.text;
  }
  // Inside a word only the prefixed form matches.
  const TokenizerEncoder bare = wordpiece({"[UNK]", "un", "aff"}, "[UNK]");
  EXPECT_EQ(texts(bare, encode(bare, "unaff")), "[UNK]");
}

TEST(EncodeWordPiece, UsesTheModelsOwnPrefix) {
  const TokenizerEncoder enc = wordpiece({"[UNK]", "play", "%%ing", "##ing"}, "[UNK]", "%%");
  EXPECT_EQ(texts(enc, encode(enc, "playing")), "play|%%ing");
  // An empty prefix in the file means the default one.
  const TokenizerEncoder defaulted = wordpiece({"[UNK]", "play", "%%ing", "##ing"}, "[UNK]", "");
  EXPECT_EQ(defaulted.continuing_subword_prefix, "##");
  EXPECT_EQ(texts(defaulted, encode(defaulted, "playing")), "play|##ing");
}

TEST(EncodeWordPiece, WordsOverTheCharacterLimitAreUnknown) {
  const std::vector<std::string> vocab = {"[UNK]", "a", "##a", "\xC3\xA9", "##\xC3\xA9"};
  const TokenizerEncoder limit3 = wordpiece(vocab, "[UNK]", "##", 3);
  EXPECT_EQ(texts(limit3, encode(limit3, "aaa aaaa")), "a|##a|##a|[UNK]");
  // The limit counts code points, not bytes.
  EXPECT_EQ(texts(limit3, encode(limit3, "\xC3\xA9\xC3\xA9\xC3\xA9")), "\xC3\xA9|##\xC3\xA9|##\xC3\xA9");
  const TokenizerEncoder no_unk = wordpiece(vocab, "", "##", 3);
  EXPECT_TRUE(encode(no_unk, "aaaa").empty());

  const TokenizerEncoder by_default = wordpiece(vocab, "[UNK]");
  EXPECT_EQ(by_default.max_input_chars_per_word, 100u);
  EXPECT_EQ(encode(by_default, std::string(100, 'a')).size(), 100u);
  EXPECT_EQ(texts(by_default, encode(by_default, std::string(101, 'a'))), "[UNK]");
}

}  // namespace

namespace {

// A file may allow very long words; the search per position is bounded by
// the longest token, so a word of a million code points encodes in linear
// time (the old search tried every end for every start and did not finish).
TEST(EncodeWordPiece, LongWordsEncodeInLinearTime) {
  const TokenizerEncoder enc =
      wordpiece({"[UNK]", "a", "##a", "##aaa", "b", "##\xC3\xA9"}, "[UNK]", "##", 4000000);
  const size_t n = 1000001;
  const std::vector<uint32_t> ids = encode(enc, std::string(n, 'a'));
  // "a" then greedy "##aaa" pieces, one "##a" for the remainder of 2.
  ASSERT_EQ(ids.size(), 1 + (n - 1) / 3 + (n - 1) % 3);
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(ids.back(), 2u);
  std::string mixed = "b";
  for (size_t i = 0; i < 300000; ++i) mixed += "\xC3\xA9";
  EXPECT_EQ(encode(enc, mixed).size(), 300001u);
  EXPECT_EQ(encode(enc, mixed + "x"), std::vector<uint32_t>{0});  // one unknown rest
}

}  // namespace
