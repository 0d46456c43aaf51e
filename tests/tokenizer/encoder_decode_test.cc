#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_test_models.h"
#include "tokenizer/byte_level.h"

namespace {

using namespace encoder_test;

TokenizerEncoder model(ModelKind kind, PreTokenizerKind pre, const std::vector<std::string>& tokens,
                       const std::string& prefix = "##") {
  TokenizerData data = data_with_vocab(tokens);
  data.model_kind = kind;
  data.pre_tokenizer_kind = pre;
  data.continuing_subword_prefix = prefix;
  return make_encoder(std::move(data));
}

// WordPiece decodes as its decoder: words joined by one space, a prefixed
// piece glued to the token before (a first token keeps its prefix), and the
// clean-up applied token by token.
TEST(Decode, WordPieceJoinsWordsAndGluesPrefixedPieces) {
  const std::vector<std::string> vocab = {"un",  "##aff", "##able", "hello", "world", "##", "%%ing",
                                          "#",   ".",     "n't",    "do",    "not",   "##,", " .",
                                          "'s",  "'",     "?",      "a do not"};
  const TokenizerEncoder wp = model(ModelKind::WordPiece, PreTokenizerKind::Whitespace, vocab);
  const struct {
    std::vector<uint32_t> ids;
    std::string text;
  } cases[] = {
      {{0, 1, 2}, "unaffable"},
      {{3, 4}, "hello world"},
      {{3, 5}, "hello"},            // a bare prefix adds nothing
      {{5, 7}, "## #"},             // the first token keeps its prefix
      {{1, 0}, "##aff un"},
      {{3, 8, 4, 12}, "hello. world,"},
      {{10, 9, 11}, "don't not"},
      {{10, 11}, "do not"},         // clean-up never spans tokens
      {{3, 13}, "hello ."},         // one space removed of the two
      {{3, 14, 16, 16}, "hello's??"},
      {{3, 15}, "hello '"},         // " ' " wants a space after
      {{3, 17}, "hello a don't"},   // a token holding spaces
      {{6}, "%%ing"},
      {{99, 3, 99, 4}, "hello world"},  // ids without a token do not count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wp.decode(c.ids, false, false), c.text) << testing::PrintToString(c.ids);
  }
  // The file's decoder decides the prefix and the clean-up.
  TokenizerData data = data_with_vocab(vocab);
  data.model_kind = ModelKind::WordPiece;
  data.decoder_kind = vornix::tokenize::DecoderKind::WordPiece;
  data.has_decoder_prefix = true;
  data.decoder_prefix = "%%";
  data.decoder_cleanup = false;
  const TokenizerEncoder percent = make_encoder(std::move(data));
  EXPECT_EQ(percent.decode({3, 6, 1, 8}, false, false), "helloing ##aff .");
  // Without a decoder section the model's prefix serves.
  const TokenizerEncoder model_prefix =
      model(ModelKind::WordPiece, PreTokenizerKind::Whitespace, vocab, "%%");
  EXPECT_EQ(model_prefix.decode({3, 6, 1}, false, false), "helloing ##aff");
  // BPE tokens decode as they are: a Markdown heading stays.
  const TokenizerEncoder bpe = model(ModelKind::BPE, PreTokenizerKind::Whitespace, vocab);
  EXPECT_EQ(bpe.decode({5, 0, 1}, false, false), "##un##aff");
}

TEST(Decode, ByteLevelTokensMapBackToBytes) {
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  // The heading "##" plus space, a token split inside a character, a token
  // outside the byte alphabet.
  const std::vector<std::string> vocab = {"\xC4\xA0hello", "\xC4\xA0world", "##", table[' '],
                                          table[0xE4] + table[0xB8], table[0xAD],
                                          "\xE4\xB8\xAD", "\xC4\x8A"};
  const TokenizerEncoder enc = model(ModelKind::BPE, PreTokenizerKind::ByteLevel, vocab);
  EXPECT_EQ(enc.decode({0, 1}, false, false), " hello world");
  EXPECT_EQ(enc.decode({0, 1}, false, true), "hello world");
  EXPECT_EQ(enc.decode({2, 3, 4, 5}, false, false), "## \xE4\xB8\xAD");
  EXPECT_EQ(enc.decode({6}, false, false), "\xE4\xB8\xAD");
  EXPECT_EQ(enc.byte_level_decode("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(enc.decode({7}, false, false), "\n");
  // A Unigram or WordPiece model never went through the byte alphabet, so
  // its text is not mapped back (U+00E9 stays a character).
  const TokenizerEncoder uni =
      model(ModelKind::Unigram, PreTokenizerKind::ByteLevel, {"caf\xC3\xA9", "\xC4\xA0x"});
  EXPECT_EQ(uni.decode({0, 1}, false, false), "caf\xC3\xA9\xC4\xA0x");
}

TEST(Decode, SkipsUnknownIdsAndOptionallySpecialOnes) {
  const TokenizerEncoder enc = model(ModelKind::BPE, PreTokenizerKind::Whitespace,
                                     {"<pad>", "<|endoftext|>", "a", "<s>", "<unk>"});
  EXPECT_EQ(enc.decode({}, false, false), "");
  EXPECT_EQ(enc.decode({}, true, true), "");
  EXPECT_EQ(enc.decode({2, 99, 0, 1, 3, 4}, false, false), "a<pad><|endoftext|><s><unk>");
  EXPECT_EQ(enc.decode({2, 99, 0, 1, 3, 4}, true, false), "a<|endoftext|>");
  EXPECT_EQ(enc.decode_batch({}, false, false), std::vector<std::string>{});
  EXPECT_EQ(enc.decode_batch({{}}, false, false), std::vector<std::string>{""});
  EXPECT_EQ(enc.decode_batch({{2, 0}, {}, {0}}, true, false),
            (std::vector<std::string>{"a", "", ""}));
  // Added tokens the file marks special are skipped too, others are not.
  TokenizerData data = data_with_vocab({"a", "<|endoftext|>", "[MASK]", "<tool>"});
  data.pre_tokenizer_kind = PreTokenizerKind::Whitespace;
  data.special_added_tokens = {"<|endoftext|>", "[MASK]", "<not in the vocabulary>"};
  const TokenizerEncoder marked = make_encoder(std::move(data));
  EXPECT_EQ(marked.decode({1, 0, 2, 3}, true, false), "a<tool>");
  EXPECT_EQ(marked.decode({1, 0, 2, 3}, false, false), "<|endoftext|>a[MASK]<tool>");
}

TEST(Decode, CleanUpCollapsesWhiteSpace) {
  const TokenizerEncoder enc;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\ta  \nb\t", "a b"}, {" \r\n\v\f", ""}, {"", ""}, {"a , b 's", "a , b 's"},
      {"x\xC2\xA0y", "x\xC2\xA0y"},  // bytes above 0x7F are never white space
  };
  for (const Case& c : cases) EXPECT_EQ(enc.clean_up_tokenization(c.in), c.out) << c.in;
}

}  // namespace
