#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_test_models.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/utf8.h"

namespace {

using namespace encoder_test;
using vornix::tokenize::detail::parse_tokenizer_json_content;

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
  std::string members;
  for (size_t i = 0; i < vocab.size(); ++i) {
    members += (i ? ",\"" : "\"") + vornix::tokenize::json_escape(vocab[i]) + "\":" + std::to_string(i);
  }
  TokenizerData data;
  ASSERT_TRUE(parse_tokenizer_json_content(
      R"({"decoder":{"type":"WordPiece","prefix":"%%","cleanup":false},"model":{"type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##","unk_token":"un","vocab":{)" +
          members + "}}}",
      data));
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
  // Unigram and WordPiece encode through the byte alphabet too, so their
  // tokens map back alike.
  for (const ModelKind kind : {ModelKind::Unigram, ModelKind::WordPiece}) {
    const TokenizerEncoder enc = model(kind, PreTokenizerKind::ByteLevel, {"caf" + table[0xC3] + table[0xA9], "\xC4\xA0x"});
    EXPECT_EQ(enc.decode({0, 1}, false, false), "caf\xC3\xA9 x");
  }
}

// A file's "decoder" section as the tokenizers library follows it. The
// tokens (WordPiece model, ids in list order) are made for the rules: the
// Metaspace character, byte-level characters and characters outside that
// alphabet, prefixed pieces, a special token.
const std::vector<std::string> kDecoderTokens = {
    "[UNK]", "\xE2\x96\x81hello", "\xE2\x96\x81", "wor", "ld", "##ing", "\xC4\xA0hi", "\xC4\xA0\xC3\x83\xC2\xA9",
    "\xE4\xB8\xAD", "\xC4\xA0\xE4\xB8\xAD", "a\xE2\x96\x81" "b", "\xE2\x96\x81\xE2\x96\x81x", " sp", "x",
    "\xC3\x83", "\xC2\xA9", "<s>", "##"};

TokenizerEncoder with_decoder(const std::string& decoder) {
  std::string vocab;
  for (size_t i = 0; i < kDecoderTokens.size(); ++i) {
    vocab += (i ? ",\"" : "\"") + vornix::tokenize::json_escape(kDecoderTokens[i]) + "\":" + std::to_string(i);
  }
  const std::string json =
      R"({"added_tokens":[{"id":0,"content":"[UNK]","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},{"id":16,"content":"<s>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false}],)"
      R"("pre_tokenizer":null,"decoder":)" + decoder +
      R"(,"model":{"type":"WordPiece","max_input_chars_per_word":100,"unk_token":"[UNK]","continuing_subword_prefix":"##","vocab":{)" + vocab + "}}}";
  TokenizerData data;
  EXPECT_TRUE(parse_tokenizer_json_content(json, data)) << data.error;
  return make_encoder(std::move(data));
}

TEST(Decode, FollowsTheDecoderSectionAsTheLibraryDoes) {
  const std::string metaspace = R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":)";
  const std::string byte_level = R"({"type":"ByteLevel","add_prefix_space":true,"trim_offsets":true,"use_regex":true})";
  const std::string wordpiece = R"({"type":"WordPiece","prefix":"##","cleanup":true})";
  const struct {
    std::string decoder;
    std::vector<uint32_t> ids;
    std::string text;          // special tokens kept
    std::string text_skipped;  // special tokens skipped
  } cases[] = {
      // No decoder: the tokens joined by spaces.
      {"null", {16, 1, 3, 4}, "<s> \xE2\x96\x81hello wor ld", "\xE2\x96\x81hello wor ld"},
      // An empty Sequence: the tokens as they are.
      {R"({"type":"Sequence","decoders":[]})", {1, 3, 5}, "\xE2\x96\x81hellowor##ing", "\xE2\x96\x81hellowor##ing"},
      // Metaspace: the character back to a space; in the first token left
      // out altogether, unless the scheme is "never".
      {metaspace + R"("always","split":true})", {1, 3, 4}, "helloworld", "helloworld"},
      {metaspace + R"("first","split":false})", {2, 1}, " hello", " hello"},
      {metaspace + R"("always","split":true})", {10, 11}, "ab  x", "ab  x"},
      {metaspace + R"("always","split":true})", {16, 1, 3}, "<s> hellowor", "hellowor"},
      {metaspace + R"("never","split":true})", {1, 3, 4}, " helloworld", " helloworld"},
      {metaspace + R"("never","split":true})", {10, 11}, "a b  x", "a b  x"},
      {R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true})", {11}, "x", "x"},
      // ByteLevel: each token's characters back to bytes, all tokens as one
      // text; a token with a character outside that alphabet stays as it is.
      {byte_level, {0, 6, 7}, "[UNK] hi \xC3\xA9", " hi \xC3\xA9"},
      {byte_level, {8, 9, 13}, "\xE4\xB8\xAD\xC4\xA0\xE4\xB8\xAD" "x", "\xE4\xB8\xAD\xC4\xA0\xE4\xB8\xAD" "x"},
      {byte_level, {14, 15}, "\xC3\xA9", "\xC3\xA9"},
      {byte_level, {5, 17, 6}, "##ing## hi", "##ing## hi"},
      // Sequences: each decoder works on what the one before gave.
      {R"({"type":"Sequence","decoders":[)" + byte_level + "," + wordpiece + "]}", {6, 3, 5}, " hiwor##ing", " hiwor##ing"},
      {R"({"type":"Sequence","decoders":[)" + metaspace + R"("always","split":true},)" + wordpiece + "]}",
       {16, 1, 5, 3}, "<s>  helloing wor", "helloing wor"},
      {R"({"type":"Sequence","decoders":[)" + wordpiece + "," + metaspace + R"("always","split":true}]})",
       {3, 1, 5}, "wor  helloing", "wor  helloing"},
  };
  for (const auto& c : cases) {
    const TokenizerEncoder enc = with_decoder(c.decoder);
    EXPECT_EQ(enc.decoder.refusal, "") << c.decoder;
    EXPECT_EQ(enc.decode(c.ids, false, false), c.text) << c.decoder << testing::PrintToString(c.ids);
    EXPECT_EQ(enc.decode(c.ids, true, false), c.text_skipped) << c.decoder << testing::PrintToString(c.ids);
  }
}

// A decoder that cannot be followed is named where decoding is asked for;
// loading and encoding are not affected.
TEST(Decode, NamesADecoderItCannotFollow) {
  const struct {
    std::string decoder;
    std::string refusal;
  } cases[] = {
      {R"({"type":"BPEDecoder","suffix":"</w>"})", "unsupported decoder: BPEDecoder"},
      {R"({"type":"Sequence","decoders":[{"type":"ByteLevel"},{"type":"Fuse"}]})", "unsupported decoder: Fuse"},
      {R"({"type":"Replace","pattern":{"String":"\u2581"},"content":" "})", "unsupported decoder: Replace"},
      {R"({"type":"Metaspace","replacement":"ab"})", R"(unsupported decoder: {"type":"Metaspace","replacement":"ab"})"},
      {R"({"type":"Sequence","decoders":[[1]]})", "unsupported decoder: [1]"},
  };
  vornix_test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(with_decoder(c.decoder).decoder.refusal, c.refusal) << c.decoder;
  }
  const std::string path = dir.file("tokenizer.json");
  vornix_test::write_file(path, R"({"decoder":{"type":"CTC"},"model":{"type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##","unk_token":"a","vocab":{"a":0,"##b":1}}})");
  TokenizerEncoder enc;
  std::string err;
  ASSERT_TRUE(enc.load(path, err)) << err;
  EXPECT_EQ(enc.decoder.refusal, "unsupported decoder: CTC in " + path);
  EXPECT_EQ(encode(enc, "ab"), (std::vector<uint32_t>{0, 1}));
}

// A file without a decoder joins its tokens with spaces, as the library
// does; the layouts this system writes without one (character-level BPE and
// Unigram) keep joining them as they are. Their model section tells them
// apart: the library writes its keys in another order.
TEST(Decode, OwnLayoutsWithoutADecoderJoinTokensAsTheyAre) {
  const std::string head =
      R"({"normalizer":null,"pre_tokenizer":{"type":"WhitespaceSplit"},"post_processor":null,"decoder":null,"model":)";
  const std::string vocab = R"([["<unk>",0],["hel",-2],["lo",-2],["world",-2]])";
  const std::string own = head + R"({"type":"Unigram","unk_id":0,"byte_fallback":false,"vocab":)" + vocab + "}}";
  const std::string library = head + R"({"type":"Unigram","unk_id":0,"vocab":)" + vocab + R"(,"byte_fallback":false}})";
  const std::string own_bpe = head +
      R"({"type":"BPE","dropout":null,"unk_token":"<unk>","continuing_subword_prefix":"","end_of_word_suffix":"","fuse_unk":false,"vocab":{"<unk>":0,"a":1,"b":2,"ab":3},"merges":[["a","b"]]}})";
  const std::string library_bpe = head +
      R"({"type":"BPE","dropout":null,"unk_token":"<unk>","continuing_subword_prefix":null,"end_of_word_suffix":null,"fuse_unk":false,"byte_fallback":false,"ignore_merges":false,"vocab":{"<unk>":0,"a":1,"b":2,"ab":3},"merges":[["a","b"]]}})";
  const auto load = [](const std::string& json) {
    TokenizerData data;
    EXPECT_TRUE(parse_tokenizer_json_content(json, data)) << data.error;
    return make_encoder(std::move(data));
  };
  EXPECT_EQ(load(own).decode({1, 2, 3}, false, false), "hellowo" "rld");
  EXPECT_EQ(load(library).decode({1, 2, 3}, false, false), "hel lo world");
  EXPECT_EQ(load(own_bpe).decode({3, 1}, false, false), "aba");
  EXPECT_EQ(load(library_bpe).decode({3, 1}, false, false), "ab a");
  // The same tells which white space splits: this system's own, with U+180E
  // MONGOLIAN VOWEL SEPARATOR, or the library's, without it.
  EXPECT_EQ(encode(load(own), "hel\xE1\xA0\x8Elo"), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(encode(load(library), "hel\xE1\xA0\x8Elo"), (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(encode(load(own_bpe), "a\xE1\xA0\x8E" "b"), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(encode(load(library_bpe), "a\xE1\xA0\x8E" "b"), (std::vector<uint32_t>{1, 0, 2}));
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

// In a file written elsewhere an added token marked "normalized" reads as
// its content through the file's normalizer, and only the texts the file
// marks special are skipped (a normalized special token whose text the
// normalizer changes is not: the library skips by text).
TEST(Decode, FilesWrittenElsewhereDecodeAddedAndSpecialTokensAsTheLibrary) {
  TokenizerData data;
  ASSERT_TRUE(parse_tokenizer_json_content(
      R"({"added_tokens":[{"id":3,"content":"THE","normalized":true,"special":false,"lstrip":false,"rstrip":false,"single_word":false},)"
      R"({"id":4,"content":"[M]","special":true,"normalized":true,"lstrip":false,"rstrip":false,"single_word":false},{"id":5,"content":"[X]","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false}],)"
      R"("normalizer":{"type":"Lowercase"},"pre_tokenizer":{"type":"WhitespaceSplit"},"decoder":null,)"
      R"("model":{"type":"BPE","unk_token":"<unk>","merges":[],"vocab":{"<unk>":0,"a":1,"<pad>":2}}})",
      data))
      << data.error;
  const TokenizerEncoder enc = make_encoder(std::move(data));
  EXPECT_EQ(encode(enc, "THE a"), (std::vector<uint32_t>{3, 1}));
  const std::vector<std::string> tokens = {"<unk>", "a", "<pad>", "the", "[m]", "[X]"};
  for (uint32_t id = 0; id < tokens.size(); ++id) EXPECT_EQ(enc.id_to_token(id), tokens[id]) << id;
  EXPECT_EQ(enc.decode({3, 1}, false, false), "the a");
  EXPECT_EQ(enc.decode({3, 0, 2, 4, 5, 1}, true, false), "the <unk> <pad> [m] a");
  EXPECT_EQ(enc.decode({3, 0, 2, 4, 5, 1}, false, false), "the <unk> <pad> [m] [X] a");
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
