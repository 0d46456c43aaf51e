#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoder_test_models.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/encoder_detail.h"
#include "tokenizer/pretokenize.h"

namespace {

using namespace encoder_test;
using vornix::tokenize::MergeRule;
using vornix::tokenize::detail::apply_bpe_merges;

// The merge passes in their plainest form: find the lowest ranked adjacent
// pair, rebuild the sequence merging each occurrence left to right, rescan.
std::vector<uint32_t> plain_merges(const std::unordered_map<uint64_t, MergeRule>& merges,
                                   std::vector<uint32_t> seq) {
  while (seq.size() >= 2) {
    const MergeRule* best = nullptr;
    uint64_t best_key = 0;
    for (size_t j = 0; j + 1 < seq.size(); ++j) {
      const uint64_t key = TokenizerEncoder::pair_key(seq[j], seq[j + 1]);
      const auto it = merges.find(key);
      if (it != merges.end() && (best == nullptr || it->second.rank < best->rank)) {
        best = &it->second;
        best_key = key;
      }
    }
    if (best == nullptr) break;
    const auto left = static_cast<uint32_t>(best_key >> 32);
    const auto right = static_cast<uint32_t>(best_key & 0xFFFFFFFFu);
    std::vector<uint32_t> next;
    for (size_t j = 0; j < seq.size();) {
      if (j + 1 < seq.size() && seq[j] == left && seq[j + 1] == right) {
        next.push_back(best->merged);
        j += 2;
      } else {
        next.push_back(seq[j++]);
      }
    }
    seq.swap(next);
  }
  return seq;
}

TEST(EncodeBpe, MergesLowestRankFirstEveryOccurrencePerPass) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> merges;
    std::string word;
    std::string expected;
  };
  const Case cases[] = {
      {{{"a", "a"}}, "aaa", "aa|a"},
      {{{"a", "a"}}, "aaaa", "aa|aa"},
      {{{"a", "a"}, {"aa", "aa"}}, "aaaa", "aaaa"},
      {{{"b", "c"}, {"a", "b"}}, "abc", "a|bc"},
      {{{"a", "b"}, {"b", "c"}}, "abc", "ab|c"},
      // (ab, a) ranks first but only forms mid-pass: the pass of (a, b)
      // finishes before it may apply, so it never does.
      {{{"ab", "a"}, {"a", "b"}}, "abab", "ab|ab"},
      {{{"ab", "a"}, {"a", "b"}}, "aab", "a|ab"},
      {{{"a", "b"}, {"ab", "c"}, {"b", "c"}}, "abc", "abc"},
      {{}, "a", "a"},
      {{{"a", "b"}}, "b", "b"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> vocab = {"a", "b", "c"};
    for (const auto& [l, r] : c.merges) vocab.push_back(l + r);
    const TokenizerEncoder enc = char_bpe(vocab, c.merges);
    EXPECT_EQ(texts(enc, encode(enc, c.word)), c.expected) << c.word;
  }
}

TEST(EncodeBpe, UnknownCharactersAndTokens) {
  const std::vector<std::pair<std::string, std::string>> merges = {{"a", "b"}, {"b", "c"}};
  // "bc" is a merge result that the vocabulary lacks.
  const TokenizerEncoder with_unk = char_bpe({"a", "b", "c", "ab", "<unk>"}, merges, "<unk>");
  const TokenizerEncoder without = char_bpe({"a", "b", "c", "ab"}, merges);
  struct Case {
    std::string word;
    std::string with_unk;
    std::string without;
  };
  const Case cases[] = {
      {"axb", "a|<unk>|b", "ab"},  // an unknown character leaves its neighbours adjacent
      {"xxab", "<unk>|<unk>|ab", "ab"},
      {"x", "<unk>", ""},
      {"bc", "<unk>", ""},
      {"abc", "ab|c", "ab|c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(with_unk, encode(with_unk, c.word)), c.with_unk) << c.word;
    EXPECT_EQ(texts(without, encode(without, c.word)), c.without) << c.word;
  }
  // An unk_token missing from the vocabulary is no unknown token.
  const TokenizerEncoder missing = char_bpe({"a"}, {}, "<unk>");
  EXPECT_FALSE(missing.has_unk);
  EXPECT_EQ(texts(missing, encode(missing, "ax")), "a");
}

TEST(EncodeBpe, HeapMergesEqualPlainPassesOnRandomInput) {
  std::mt19937 rng(12345);
  vornix::tokenize::EncodeScratch scratch;
  for (int round = 0; round < 400; ++round) {
    // Few symbols and many rules, so that merges often meet and overlap.
    const int alphabet = 2 + static_cast<int>(rng() % 2);
    std::vector<std::string> symbols;
    for (int i = 0; i < alphabet; ++i) symbols.push_back(std::string(1, static_cast<char>('a' + i)));
    std::vector<std::pair<std::string, std::string>> merge_list;
    const int merge_count = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < merge_count; ++i) {
      const std::string& l = symbols[rng() % symbols.size()];
      const std::string& r = symbols[rng() % symbols.size()];
      merge_list.emplace_back(l, r);
      if (symbols.size() < 10) symbols.push_back(l + r);
    }
    // Trained files rank a merge after those that made its parts; other
    // files need not, so half the rounds shuffle the ranks.
    if (round % 2 == 1) std::shuffle(merge_list.begin(), merge_list.end(), rng);
    const TokenizerEncoder enc = char_bpe(symbols, merge_list);
    for (int k = 0; k < 20; ++k) {
      const size_t length = 1 + rng() % (k == 0 ? 3000 : 40);
      std::vector<uint32_t> seq;
      for (size_t i = 0; i < length; ++i) {
        seq.push_back(enc.bpe_symbol_index.at(symbols[rng() % alphabet]));
      }
      std::vector<uint32_t> fast = seq;
      apply_bpe_merges(enc.bpe_pairs, fast, scratch);
      ASSERT_EQ(fast, plain_merges(enc.merges, seq)) << "round " << round << " length " << length;
    }
  }
}

TEST(EncodeBpe, LongRepetitivePieceMergesToTheEnd) {
  // The worst case of a pass-by-pass loop; the heap takes it in stride.
  std::vector<std::pair<std::string, std::string>> merges;
  std::vector<std::string> vocab = {"a"};
  std::string unit = "a";
  for (int i = 0; i < 12; ++i) {
    merges.emplace_back(unit, unit);
    unit += unit;
    vocab.push_back(unit);
  }
  const TokenizerEncoder enc = char_bpe(vocab, merges);
  const std::vector<uint32_t> ids = encode(enc, std::string(100000, 'a') + "a");
  // 100001 = 24 * 4096 + 1697, and 1697 = 1024 + 512 + 128 + 32 + 1.
  ASSERT_EQ(ids.size(), 24u + 5u);
  EXPECT_EQ(enc.id_to_token(ids.front()), std::string(4096, 'a'));
  EXPECT_EQ(enc.id_to_token(ids.back()), "a");
}

TEST(EncodeBpe, ByteLevelTextEqualsMappedPieces) {
  TokenizerData data = data_with_vocab({"<|endoftext|>"});
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  uint32_t next_id = 1;
  for (const std::string& ch : table) data.vocab.emplace(ch, next_id++);
  const std::vector<std::pair<std::string, std::string>> merges = {
      {"\xC4\xA0", "t"}, {"h", "e"}, {"\xC4\xA0t", "he"}, {"\xC3\xA4", "\xC2\xB8"}};
  for (const auto& [l, r] : merges) data.vocab.emplace(l + r, next_id++);
  data.merges = merges;
  const TokenizerEncoder enc = make_encoder(std::move(data));
  ASSERT_EQ(enc.bpe_symbol_index.at(table[0]), 0u);
  ASSERT_EQ(enc.bpe_symbol_index.at(table[255]), 255u);

  const std::string text = "the  the\t\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9 \xFF\x80 x  ";
  std::vector<uint32_t> expected;
  TokenPieceCache piece_cache;
  for (const std::string& piece : pretokenize(text)) {
    const auto& ids = enc.encode_piece_bpe(byte_level_encode(piece, table), piece_cache);
    expected.insert(expected.end(), ids.begin(), ids.end());
  }
  TokenPieceCache text_cache;
  std::vector<uint32_t> ids = {7};  // existing ids stay in front
  enc.encode_text_append(text, text_cache, ids);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 7u);
  EXPECT_EQ(std::vector<uint32_t>(ids.begin() + 1, ids.end()), expected);
  EXPECT_EQ(texts(enc, encode(enc, " the")), "\xC4\xA0the");
  // Both paths share the cache keys: the raw piece under the BPE tag.
  EXPECT_EQ(text_cache.size(), piece_cache.size());
  EXPECT_EQ(text_cache.count(vornix::tokenize::PieceModel::Bpe, "the"), 1u);
  EXPECT_EQ(piece_cache.count(vornix::tokenize::PieceModel::Bpe, "the"), 1u);
}

// A byte-level model whose vocabulary holds only "a", "b", "ab" and the
// space character, as a trainer that kept only the bytes it saw leaves it.
TokenizerEncoder byte_level_with_gaps(const std::string& unk) {
  TokenizerData data = data_with_vocab({"a", "b", "ab", "\xC4\xA0"});
  if (!unk.empty()) data.vocab.emplace(unk, 4);
  data.merges = {{"a", "b"}};
  data.unk_token = unk;
  return make_encoder(std::move(data));
}

TEST(EncodeBpe, ByteLevelBytesTheVocabularyLacksAreDroppedBeforeMerging) {
  const TokenizerEncoder without = byte_level_with_gaps("");
  const TokenizerEncoder with_unk = byte_level_with_gaps("<unk>");
  // Past the short path: 70 bytes of "c" between the gaps.
  const std::string long_piece = "a~b" + std::string(70, 'c') + "a\xC3\xA4" "b";
  std::string long_with_unk = "a|<unk>|b|";
  for (int i = 0; i < 70; ++i) long_with_unk += "<unk>|";
  long_with_unk += "a|<unk>|<unk>|b";
  struct Case {
    std::string text;
    std::string without;
    std::string with_unk;
  };
  const Case cases[] = {
      {"a~b", "ab", "a|<unk>|b"},
      {"a\xC3\xA4" "b a\xE6\x97\xA5" "b", "ab|\xC4\xA0|ab", "a|<unk>|<unk>|b|\xC4\xA0|a|<unk>|<unk>|<unk>|b"},
      {"~~", "", "<unk>|<unk>"},
      {long_piece, "ab|ab", long_with_unk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(without, encode(without, c.text)), c.without) << c.text;
    EXPECT_EQ(texts(with_unk, encode(with_unk, c.text)), c.with_unk) << c.text;
  }
  // A piece given in the byte-level alphabet with a character outside it
  // takes the mapped path, and drops the same bytes there.
  TokenPieceCache cache;
  const auto given = without.encode_piece_bpe("a~b\xE6\x97\xA5", cache);
  EXPECT_EQ(texts(without, std::vector<uint32_t>(given.begin(), given.end())), "ab");
}

}  // namespace
