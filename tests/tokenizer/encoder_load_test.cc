/*
 * Loads tokenizer.json files written to a temporary directory into TokenizerEncoder and checks
 * what the load builds and reports. A failed load must leave the encoder's tables, encoding,
 * decoding and warning as they were, and must put a message naming the file into the error string;
 * a successful load leaves that string alone. Successful loads are checked table by table for BPE,
 * Unigram and WordPiece. The tests also check that a second load on the same encoder replaces the
 * first one's tables, and that sections the load does not apply, or ids it renumbers, are reported
 * in load_warning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "encoder_test_models.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"

namespace {

using namespace encoder_test;
using vornix_test::TempDir;
using vornix_test::write_file;

// Character-level BPE with "<unk>" both in the vocabulary and as an added token; the merge (a, b)
// is listed at positions 0 and 2, so the handling of a duplicate rank can be checked.
const char* const kCharBpe =
    R"({"added_tokens":[{"id":0,"content":"<unk>","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"pre_tokenizer":{"type":"WhitespaceSplit"},)"
    R"("model":{"type":"BPE","unk_token":"<unk>","vocab":{"<unk>":0,"a":1,"b":2,"ab":3,"ba":4},)"
    R"("merges":[["a","b"],["b","a"],["a","b"]]}})";

// A Unigram model whose list position is the id: "<unk>" sits at position 1, which unk_id names,
// and "abc" sits at 3.
const char* const kUnigram =
    R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"Unigram","unk_id":1,)"
    R"("vocab":[["a",-1.5],["<unk>",0],["ab",-2.0],["abc",-3]]}})";

// Every call writes the same path, so a later call overwrites the file an earlier one loaded; a
// failed load only marks the test failed and still returns the encoder.
TokenizerEncoder load_text(const TempDir& dir, const std::string& json) {
  const std::string path = dir.file("tokenizer.json");
  write_file(path, json);
  TokenizerEncoder enc;
  std::string err;
  EXPECT_TRUE(enc.load(path, err)) << err;
  return enc;
}

TEST(EncoderLoad, FailuresNameTheFileAndChangeNothing) {
  TempDir dir;
  const std::string good = dir.file("good.json");
  write_file(good, kCharBpe);
  const std::string empty = dir.file("empty.json");
  write_file(empty, "");
  const std::string broken = dir.file("broken.json");
  write_file(broken, R"({"model":{"type":"BPE","merges":[],"vocab":{"a":1.5}}})");
  const std::string no_vocab = dir.file("no_vocab.json");
  write_file(no_vocab, R"({"model":{"type":"BPE","vocab":{},"merges":[]}})");
  const std::string overflow = dir.file("overflow.json");
  // 1e400 exceeds the range of a double, so reading the score of the entry at position 1 fails.
  write_file(overflow, R"({"model":{"type":"Unigram","vocab":[["a",-1],["b",1e400],["c",-2]]}})");
  // A named pipe with no writer must not block, a device must not be read
  // to its (absent) end, and a file past the size limit is not read at all.
  const std::string fifo = dir.file("fifo");
  // The FIFO has no writer, and opening it for reading would wait, so the load must refuse it by
  // its file type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir.file("huge.json");
  write_file(huge, "");
  // One byte past 1 GiB; resize_file extends the file without writing data, so the case costs no
  // disk space.
  std::filesystem::resize_file(huge, (uint64_t{1} << 30) + 1);  // sparse, takes no space
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.file("missing.json"), "failed to read tokenizer file: " + dir.file("missing.json")},
      {empty, "tokenizer file is empty: " + empty},
      {dir.path().string(), "tokenizer file is not a regular file: " + dir.path().string()},
      {fifo, "tokenizer file is not a regular file: " + fifo},
      {"/dev/zero", "tokenizer file is not a regular file: /dev/zero"},
      {huge, "tokenizer file is larger than 1 GiB: " + huge},
      {broken, "failed to parse tokenizer.json: model vocab id of \"a\" is not a whole number from 0 "
               "to 4294967295: " + broken},
      {no_vocab, "failed to parse tokenizer.json: no tokens in the model vocab or added_tokens: " + no_vocab},
      {overflow, "failed to parse tokenizer.json: Unigram score out of range at vocabulary "
                 "position 1: " + overflow},
  };
  // Each failure runs both against an empty encoder and against one already holding kCharBpe, so
  // both states must survive it unchanged.
  for (const bool loaded_before : {false, true}) {
    for (const Case& c : cases) {
      TokenizerEncoder enc;
      std::string err;
      if (loaded_before) {
        ASSERT_TRUE(enc.load(good, err));
      }
      const std::vector<uint32_t> before = encode(enc, "ab axb");
      const size_t size_before = enc.vocab_size();
      // Seeded with a value, so that the check below shows the failure replaced err outright.
      err = "previous";
      EXPECT_FALSE(enc.load(c.path, err));
      EXPECT_EQ(err, c.message);
      EXPECT_EQ(enc.vocab_size(), size_before);
      EXPECT_EQ(encode(enc, "ab axb"), before);
      // With kCharBpe, "ab axb" encodes to ab, a, <unk>, b: x is unknown and keeps a and b apart,
      // so they do not merge. Decoding joins these with spaces, while the empty encoder produced
      // no ids and decodes to "".
      EXPECT_EQ(enc.decode(before, false, false), loaded_before ? "ab a <unk> b" : "");
    }
  }
  TokenizerEncoder enc;
  std::string err = "kept";
  // A successful load leaves err untouched, so it still reads "kept".
  ASSERT_TRUE(enc.load(good, err));
  EXPECT_EQ(err, "kept");
}

TEST(EncoderLoad, BuildsBpeTables) {
  TempDir dir;
  const TokenizerEncoder enc = load_text(dir, kCharBpe);
  EXPECT_EQ(enc.model_name(), "BPE");
  EXPECT_EQ(enc.vocab_size(), 5u);
  EXPECT_TRUE(enc.has_unk);
  EXPECT_EQ(enc.unk_id, 0u);
  // The duplicate (a, b) keeps rank 0.
  const uint64_t ab = TokenizerEncoder::pair_key(enc.bpe_symbol_index.at("a"), enc.bpe_symbol_index.at("b"));
  ASSERT_EQ(enc.merges.count(ab), 1u);
  EXPECT_EQ(enc.merges.at(ab).rank, 0u);
  EXPECT_EQ(enc.bpe_symbols[enc.merges.at(ab).merged], "ab");
  const uint64_t ba = TokenizerEncoder::pair_key(enc.bpe_symbol_index.at("b"), enc.bpe_symbol_index.at("a"));
  EXPECT_EQ(enc.merges.at(ba).rank, 1u);
  // Without a ByteLevel pre-tokenizer the symbols are exactly the five vocabulary tokens.
  EXPECT_EQ(enc.bpe_symbols.size(), 5u);  // the vocabulary; no byte symbols
  // "abxy" splits into a, b, x, y: (a, b) merges to "ab", and x and y each become their own
  // "<unk>". Then "ba" merges from b and a.
  EXPECT_EQ(texts(enc, encode(enc, "abxy ba")), "ab|<unk>|<unk>|ba");
  // The key packs the left id into the high 32 bits: 1 * 2^32 + 2 = 4294967298.
  EXPECT_EQ(TokenizerEncoder::pair_key(1, 2), 4294967298ull);

  const TokenizerEncoder byte_level = load_text(
      dir, R"({"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true},)"
           R"("model":{"type":"BPE","merges":[],"vocab":{"z":0,"zz":1},"merges":["z z"]}})");
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  // A byte-level model starts its symbols with the 256 byte characters in byte order, whatever its
  // vocabulary holds.
  for (size_t b = 0; b < 256; ++b) ASSERT_EQ(byte_level.bpe_symbols[b], table[b]);
  EXPECT_EQ(byte_level.byte_decoder.size(), 256u);
  // There is no added_tokens section, so no id counts as special.
  EXPECT_TRUE(byte_level.special_ids.empty());
}

TEST(EncoderLoad, BuildsUnigramTablesAndReadsUnkId) {
  TempDir dir;
  const TokenizerEncoder enc = load_text(dir, kUnigram);
  EXPECT_EQ(enc.model_name(), "Unigram");
  ASSERT_TRUE(enc.has_unk);
  EXPECT_EQ(enc.unk_token, "<unk>");
  EXPECT_EQ(enc.unk_id, 1u);
  ASSERT_EQ(enc.unigram_pieces.size(), 4u);
  EXPECT_EQ(enc.unigram_pieces[2].piece, "ab");
  EXPECT_EQ(enc.unigram_pieces[2].score, -2.0);
  // The pieces starting with "a" are listed as abc, ab, a, at positions 3, 2 and 0.
  EXPECT_EQ(enc.unigram_first_char_index.at("a"), (std::vector<size_t>{3, 2, 0}));
  // "abc" is one piece (3) and "ab" is one piece (2); in "xa", x has no piece and becomes unk_id
  // 1, then a is 0.
  EXPECT_EQ(encode(enc, "abc ab xa"), (std::vector<uint32_t>{3, 2, 1, 0}));
  EXPECT_TRUE(enc.bpe_symbols.empty());

  // An object vocabulary scores -1 each, and "unk_id" names an id of it.
  const TokenizerEncoder plain = load_text(
      dir, R"({"model":{"type":"Unigram","unk_id":1,"vocab":{"b":1,"a":0,"ab":2,"":3}}})");
  EXPECT_TRUE(plain.has_unk);
  ASSERT_EQ(plain.unigram_pieces.size(), 3u);
  EXPECT_EQ(plain.unigram_pieces[0].piece, "a");
  EXPECT_EQ(plain.unigram_pieces[2].score, -1.0);
  // "x" matches no piece and encodes as unk_id 1, which here is the token "b".
  EXPECT_EQ(encode(plain, "x"), (std::vector<uint32_t>{1}));
}

TEST(EncoderLoad, ALaterLoadReplacesEveryTable) {
  TempDir dir;
  TokenizerEncoder enc = load_text(dir, kCharBpe);
  const std::string unigram_path = dir.file("unigram.json");
  write_file(unigram_path, kUnigram);
  std::string err;
  ASSERT_TRUE(enc.load(unigram_path, err));
  // Loading Unigram over BPE empties the BPE symbol, index and merge tables, and loading BPE again
  // empties the Unigram ones, so id 3 reads as each file gives it.
  EXPECT_TRUE(enc.bpe_symbols.empty());
  EXPECT_TRUE(enc.bpe_symbol_index.empty());
  EXPECT_TRUE(enc.merges.empty());
  EXPECT_EQ(enc.id_to_token(3), "abc");
  const std::string bpe_path = dir.file("bpe.json");
  write_file(bpe_path, kCharBpe);
  ASSERT_TRUE(enc.load(bpe_path, err));
  EXPECT_TRUE(enc.unigram_pieces.empty());
  EXPECT_TRUE(enc.unigram_first_char_index.empty());
  EXPECT_EQ(enc.id_to_token(3), "ab");
}

TEST(EncoderLoad, EveryIdOfTheFileDecodes) {
  TempDir dir;
  // Sparse ids and the largest 32-bit id, marked special.
  const TokenizerEncoder enc = load_text(
      dir, R"({"added_tokens":[{"id":9,"content":"<s>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},{"id":4294967295,"content":"</s>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false}],)"
           R"("model":{"type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##","unk_token":"a","vocab":{"a":0,"b":5,"<s>":9,"</s>":4294967295}}})");
  EXPECT_EQ(enc.vocab_size(), 4u);
  // id_limit is the largest id plus one, 4294967295 + 1, which only fits in 64 bits.
  EXPECT_EQ(enc.id_limit(), 4294967296ull);
  EXPECT_EQ(enc.id_to_token(0), "a");
  EXPECT_EQ(enc.id_to_token(5), "b");
  EXPECT_EQ(enc.id_to_token(9), "<s>");
  EXPECT_EQ(enc.id_to_token(4294967295u), "</s>");
  EXPECT_EQ(enc.id_to_token(1), "");
  EXPECT_EQ(enc.id_to_token(10), "");
  // The table stays under 2000 entries although ids reach 4294967295, so ids are not each held at
  // their own index.
  EXPECT_LT(enc.id_to_token_table.size(), 2000u);
  // Id 7 has no token and is skipped; the remaining tokens are joined by spaces.
  EXPECT_EQ(enc.decode({0, 9, 4294967295u, 7}, false, false), "a <s> </s>");
  EXPECT_EQ(enc.special_ids, (std::unordered_set<uint32_t>{9, 4294967295u}));
  // With special tokens skipped, only "a" is left.
  EXPECT_EQ(enc.decode({0, 9, 4294967295u}, true, false), "a");

  uint32_t id = 77;
  EXPECT_TRUE(enc.token_to_id("<s>", id));
  EXPECT_EQ(id, 9u);
  // A failed lookup leaves id at its last value, 9.
  EXPECT_FALSE(enc.token_to_id("zz", id));
  EXPECT_EQ(id, 9u);

  // A default encoder holds no tokens and reports BPE as its model.
  const TokenizerEncoder fresh;
  EXPECT_EQ(fresh.vocab_size(), 0u);
  EXPECT_EQ(fresh.id_limit(), 0u);
  EXPECT_EQ(fresh.model_name(), "BPE");
}

// A ByteLevel pre-tokenizer without "use_regex" (this system's earlier
// byte-level files, and the library's files from before the key) is cut
// with this system's own split, and the load says so, naming the file.
TEST(EncoderLoad, WarnsOfAByteLevelWithoutUseRegex) {
  TempDir dir;
  const auto file = [&](const std::string& name, const std::string& byte_level) {
    const std::string path = dir.file(name);
    write_file(path, R"({"pre_tokenizer":)" + byte_level +
                         R"(,"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1,"\u0120":2,"\u0120\u0120":3},"merges":["\u0120 \u0120"]}})");
    return path;
  };
  // This file's pre-tokenizer has no "use_regex" key, which is what draws the warning.
  const std::string legacy = file("legacy.json", R"({"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true})");
  TokenizerEncoder enc;
  std::string err;
  ASSERT_TRUE(enc.load(legacy, err)) << err;
  // The warning must start with this text, which names the file.
  EXPECT_EQ(enc.load_warning.find("ByteLevel pre-tokenizer without \"use_regex\" in " + legacy + ": "), 0u)
      << enc.load_warning;
  EXPECT_NE(enc.load_warning.find("this system's own byte-level split"), std::string::npos) << enc.load_warning;
  EXPECT_NE(enc.load_warning.find("add \"use_regex\": true"), std::string::npos) << enc.load_warning;
  // The split is this system's: a run of white space heads the word after
  // it (the library's expression would cut " " and " b").
  EXPECT_EQ(encode(enc, "a  b"), (std::vector<uint32_t>{0, 3, 1}));
  // Either value of "use_regex" counts as present, so neither draws a warning.
  for (const char* byte_level : {R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":true})",
                                 R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})"}) {
    ASSERT_TRUE(enc.load(file("keyed.json", byte_level), err)) << err;
    EXPECT_EQ(enc.load_warning, "") << byte_level;
  }
  // A failed load keeps the model, and so its warning.
  ASSERT_TRUE(enc.load(legacy, err)) << err;
  // A failed load after the legacy one keeps that model, and so its warning.
  EXPECT_FALSE(enc.load(dir.file("missing.json"), err));
  EXPECT_NE(enc.load_warning, "");
}

// A Unigram piece listed twice is its text at both positions (the model
// gives the later id), and an empty token of a file written elsewhere
// keeps its place where the tokens are joined by spaces.
TEST(EncoderLoad, EveryPositionOfAUnigramListIsItsPiece) {
  TempDir dir;
  const TokenizerEncoder enc = load_text(
      dir, R"({"pre_tokenizer":{"type":"Whitespace"},"model":{"type":"Unigram","unk_id":0,)"
           R"("vocab":[["<unk>",0],["a",-0.5],["",-1],["a",-3],["ab",-3],["b",-2]]}})");
  // The piece "a" sits at positions 1 and 3, and each of those ids reads back as "a".
  EXPECT_EQ(enc.id_to_token(1), "a");
  EXPECT_EQ(enc.id_to_token(3), "a");
  // The later score decides: "ab" (-3) beats "a" + "b" (-3 - 2).
  EXPECT_EQ(encode(enc, "a ab"), (std::vector<uint32_t>{3, 4}));
  // Decoding joins with spaces, and the empty token at id 2 still takes its place: "a" + " " + ""
  // + " " + "a" + " " + "".
  EXPECT_EQ(enc.decode({1, 2, 3, 2}, false, false), "a  a ");
}

// What loading does not apply or renumbers is said in one warning, each
// part naming the file.
TEST(EncoderLoad, WarnsOfSectionsNotAppliedAndAddedTokensRenumbered) {
  TempDir dir;
  const std::string path = dir.file("tokenizer.json");
  // The vocabulary holds ids 0 and 1, so the added tokens z (written as 7) and y (written as 9)
  // are renumbered to 2 and 3; truncation and padding are present but not applied.
  write_file(path, R"({"truncation":{"max_length":2},"padding":{"length":9},)"
                   R"("added_tokens":[{"id":7,"content":"z","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":9,"content":"y","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],)"
                   R"("model":{"type":"BPE","unk_token":null,"vocab":{"a":0,"b":1},"merges":[]}})");
  TokenizerEncoder enc;
  std::string err;
  ASSERT_TRUE(enc.load(path, err)) << err;
  EXPECT_EQ(enc.load_warning,
            "\"truncation\" in " + path + " is not applied: every text is encoded whole, never cut to a length; "
            "\"padding\" in " + path + " is not applied: every text is encoded whole, never padded; "
            "added token \"z\" in " + path + " is written with id 7 but takes id 2 (and 1 more), as the "
            "tokenizers library numbers added tokens: the vocabulary's id of the text, or else the next one "
            "after the vocabulary");
  uint32_t id = 0;
  ASSERT_TRUE(enc.token_to_id("y", id));
  // y, written with id 9, follows z and takes id 3.
  EXPECT_EQ(id, 3u);
  write_file(path, kCharBpe);
  // Reloading a file with nothing to warn about clears the earlier warning.
  ASSERT_TRUE(enc.load(path, err)) << err;
  EXPECT_EQ(enc.load_warning, "");
}

TEST(EncoderLoad, ReadsWordPieceSettings) {
  TempDir dir;
  const TokenizerEncoder enc = load_text(
      dir, R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordPiece",)"
           R"("unk_token":"[UNK]","continuing_subword_prefix":"",)"
           R"("max_input_chars_per_word":4,"vocab":{"[UNK]":0,"a":1,"##a":2}}})");
  // The file's empty prefix reads as "##".
  EXPECT_EQ(enc.continuing_subword_prefix, "##");
  EXPECT_EQ(enc.max_input_chars_per_word, 4u);
  // With at most 4 characters per word, "aaaa" splits into a and three ##a, while the 5 characters
  // of "aaaaa" give [UNK] for the whole word.
  EXPECT_EQ(texts(enc, encode(enc, "aaaa aaaaa")), "a|##a|##a|##a|[UNK]");
  // Without the key, the library's default (a value that is no count is
  // refused, see ParseTokenizerJson).
  const TokenizerEncoder by_default =
      load_text(dir, R"({"model":{"type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##","unk_token":"a","vocab":{"a":0}}})");
  EXPECT_EQ(by_default.max_input_chars_per_word, 100u);
}

}  // namespace
