// One encoder, many caches and threads: results depend on neither.

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "encoder_test_models.h"
#include "tokenizer/byte_level.h"

namespace {

using namespace encoder_test;
using vornix::tokenize::UnigramEntry;

// The seven letters take one, two and three bytes in UTF-8. The WordPiece and Unigram loops stop
// at `i + 1 < kLetters.size()`, so the last, three-byte letter never gets a piece and text holding
// it stays uncovered.
const std::vector<std::string> kLetters = {"a", "b", "c", "d", "e", "\xC3\xA9", "\xE4\xB8\xAD"};

// Byte-level BPE over the letters' bytes with random merges, WordPiece and
// Unigram over the letters (the last letter left out, so unknown text occurs).
std::vector<TokenizerEncoder> models() {
  // The fixed seed makes the random merges and scores the same on every run.
  std::mt19937 rng(4242);
  std::vector<TokenizerEncoder> out;
  {
    TokenizerData data = data_with_vocab({"<|endoftext|>"});
    const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
    // Id 0 is "<|endoftext|>", and each byte-table entry takes the next id from 1 on.
    uint32_t id = 1;
    for (const std::string& ch : table) data.vocab.emplace(ch, id++);
    // Every merge result is appended here, so later merges can join earlier results into longer
    // tokens.
    std::vector<std::string> symbols = {table['a'], table['b'], table['c'], table['d'], table['e'],
                                        table[' ']};
    for (int i = 0; i < 200; ++i) {
      const std::string l = symbols[rng() % symbols.size()];
      const std::string r = symbols[rng() % symbols.size()];
      data.merges.emplace_back(l, r);
      // `emplace` fails when the merged text is already in the vocabulary, which random merges can
      // produce; the id then stays put, so the ids stay dense.
      if (data.vocab.emplace(l + r, id).second) ++id;
      symbols.push_back(l + r);
    }
    out.push_back(make_encoder(std::move(data)));
  }
  {
    std::vector<std::string> vocab = {"[UNK]"};
    for (size_t i = 0; i + 1 < kLetters.size(); ++i) {
      vocab.push_back(kLetters[i]);
      vocab.push_back("##" + kLetters[i]);
      // The `% 6` keeps the partner among the six letters that have pieces. For example, i = 5
      // pairs "é" with "a".
      vocab.push_back(kLetters[i] + kLetters[(i + 1) % 6]);
      vocab.push_back("##" + kLetters[i] + kLetters[(i + 2) % 6]);
    }
    TokenizerData data = data_with_vocab(vocab);
    data.model_kind = ModelKind::WordPiece;
    data.pre_tokenizer_kind = PreTokenizerKind::Whitespace;
    data.unk_token = "[UNK]";
    out.push_back(make_encoder(std::move(data)));
  }
  {
    std::uniform_real_distribution<double> score(-9.0, -0.5);
    std::vector<UnigramEntry> pieces = {{"<unk>", 0.0}};
    for (size_t i = 0; i + 1 < kLetters.size(); ++i) {
      pieces.push_back({kLetters[i], score(rng)});
      pieces.push_back({kLetters[i] + kLetters[(i + 1) % 6], score(rng)});
      // A three-letter piece wraps a letter around the one three ahead. For example, i = 0 gives
      // "a" + "d" + "a" = "ada".
      pieces.push_back({kLetters[i] + kLetters[(i + 3) % 6] + kLetters[i], score(rng)});
    }
    TokenizerData data;
    // Ids follow piece order, so "<unk>" takes id 0.
    for (size_t i = 0; i < pieces.size(); ++i) data.vocab[pieces[i].piece] = static_cast<uint32_t>(i);
    data.unigram_vocab = pieces;
    data.model_kind = ModelKind::Unigram;
    data.has_unk_id = true;
    out.push_back(make_encoder(std::move(data)));
  }
  return out;
}

// Texts that repeat words often, so caches are hit as well as filled.
std::vector<std::string> texts_to_encode() {
  std::mt19937 rng(17);
  std::vector<std::string> words;
  for (int i = 0; i < 60; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(rng() % 12);
    for (int j = 0; j < length; ++j) word += kLetters[rng() % kLetters.size()];
    words.push_back(word);
  }
  std::vector<std::string> out;
  for (int t = 0; t < 200; ++t) {
    std::string text;
    // Each text holds 0 to 14 words, so empty text also occurs. Every word is preceded by one
    // space, or by two spaces one time in four, so texts start with white space.
    const int count = static_cast<int>(rng() % 15);
    for (int w = 0; w < count; ++w) text += (rng() % 4 == 0 ? "  " : " ") + words[rng() % words.size()];
    out.push_back(text);
  }
  return out;
}

// With `shared` null, each text gets a cold cache of its own. Otherwise all texts use the one
// shared cache, which is emptied just before text `clear_at`. Passing `texts.size()` means the
// cache is never emptied.
std::vector<std::vector<uint32_t>> encode_all(const TokenizerEncoder& enc,
                                              const std::vector<std::string>& texts,
                                              TokenPieceCache* shared, size_t clear_at) {
  std::vector<std::vector<uint32_t>> out;
  for (size_t i = 0; i < texts.size(); ++i) {
    TokenPieceCache fresh;
    TokenPieceCache& cache = shared != nullptr ? *shared : fresh;
    if (i == clear_at) cache.clear();
    std::vector<uint32_t> ids;
    enc.encode_text_append(texts[i], cache, ids);
    out.push_back(std::move(ids));
  }
  return out;
}

TEST(EncoderSharing, ResultsDoNotDependOnTheCache) {
  const std::vector<std::string> texts = texts_to_encode();
  for (const TokenizerEncoder& enc : models()) {
    SCOPED_TRACE(enc.model_name());
    // This is the reference run, with no entry ever reused between texts.
    const auto reference = encode_all(enc, texts, nullptr, texts.size());
    TokenPieceCache warm;
    EXPECT_EQ(encode_all(enc, texts, &warm, texts.size()), reference);
    // This shows the shared cache was really filled, so the next pass is served from it.
    EXPECT_FALSE(warm.empty());
    EXPECT_EQ(encode_all(enc, texts, &warm, texts.size()), reference);  // all from the cache
    // This pass empties the cache half-way, so the later texts refill it from empty.
    EXPECT_EQ(encode_all(enc, texts, &warm, texts.size() / 2), reference);
  }
}

TEST(EncoderSharing, EmptyResultsAreCachedToo) {
  using vornix::tokenize::PieceModel;
  const TokenizerEncoder enc = char_bpe({"a"}, {});
  TokenPieceCache cache;
  // Neither "x", "y" nor "z" is a token and there is no unknown token, so the result is empty. The
  // span points into the cache.
  const std::span<const uint32_t> first = enc.encode_piece_bpe("xyz", cache);
  EXPECT_TRUE(first.empty());
  ASSERT_EQ(cache.count(PieceModel::Bpe, "xyz"), 1u);
  // The same data pointer shows the second call returned the stored entry instead of building a
  // new one.
  EXPECT_EQ(enc.encode_piece_bpe("xyz", cache).data(), first.data());  // served from the entry
  // Encoding only inserts: an entry put there by the owner stays as it is.
  const uint32_t owner_ids[] = {42};
  cache.insert(PieceModel::Bpe, "a", vornix::tokenize::piece_hash(PieceModel::Bpe, "a"), owner_ids);
  std::vector<uint32_t> ids;
  enc.encode_text_append("a xyz", cache, ids);
  // "a" comes from the owner's entry, and "xyz" adds nothing.
  EXPECT_EQ(ids, (std::vector<uint32_t>{42}));
}

TEST(EncoderSharing, ManyThreadsShareOneEncoder) {
  const std::vector<std::string> texts = texts_to_encode();
  for (const TokenizerEncoder& enc : models()) {
    SCOPED_TRACE(enc.model_name());
    const auto reference = encode_all(enc, texts, nullptr, texts.size());
    constexpr size_t kThreads = 6;
    std::vector<std::vector<std::vector<uint32_t>>> results(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      // Each thread writes only to its own `results[t]`. The encoder and the texts are only read.
      threads.emplace_back([&, t] {
        // Each thread walks the texts from its own starting point.
        TokenPieceCache cache;
        results[t].resize(texts.size());
        for (size_t k = 0; k < texts.size(); ++k) {
          // The offset `t * 37` starts thread 1 at text 37, thread 2 at text 74, and so on,
          // wrapping modulo the text count. Threads therefore fill their caches in different
          // orders.
          const size_t i = (k + t * 37) % texts.size();
          enc.encode_text_append(texts[i], cache, results[t][i]);
        }
      });
    }
    // The threads are joined before the comparison, so `results` is complete when it is read.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], reference) << "thread " << t;
  }
}

}  // namespace
