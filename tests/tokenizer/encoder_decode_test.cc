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

TEST(Decode, WordPieceStripsOnlyItsOwnPrefix) {
  const std::vector<std::string> vocab = {"un", "##aff", "##able", "hello", "world", "##", "%%ing", "#"};
  const TokenizerEncoder wp = model(ModelKind::WordPiece, PreTokenizerKind::Whitespace, vocab);
  EXPECT_EQ(wp.decode({0, 1, 2}, false, false), "unaffable");
  EXPECT_EQ(wp.decode({3, 4}, false, false), "helloworld");  // no space is put back
  EXPECT_EQ(wp.decode({5, 7}, false, false), "#");
  EXPECT_EQ(wp.decode({6}, false, false), "%%ing");
  const TokenizerEncoder percent =
      model(ModelKind::WordPiece, PreTokenizerKind::Whitespace, vocab, "%%");
  EXPECT_EQ(percent.decode({6, 1}, false, false), "ing##aff");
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
