// The per-document rules of the encode pipeline: budgets, code-point
// counts, the filter and the cut, the framing and the cache bound.

#include "tokenize/document_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/test_files.h"
#include "support/tokenize_job_fixtures.h"
#include "tokenizer/utf8.h"

namespace {

using namespace vornix::tokenize;
using namespace vornix::tokenize::detail;
using namespace vornix_test;

struct BudgetCase {
  uint64_t max_memory_mb;
  uint64_t cache_max_entries;
  uint64_t flush_threshold;
  uint64_t cache_entry_limit;
  uint64_t initial_cache_room;
  uint64_t initial_buffer_room;
};

TEST(FileBudgets, FollowTheMemoryCap) {
  const BudgetCase cases[] = {
      {0, 50000, 262144, 50000, 50000, 262144},
      {3, 50000, 262144, 18432, 18432, 262144},      // below 4 MiB only the cache shrinks
      {4, 50000, 262144, 24576, 24576, 262144},      // 4 MiB gives the default threshold
      {16, 50000, 1048576, 50000, 50000, 1048576},
      {100, 1000000, 6553600, 614400, 65536, 1048576},
      {100, 0, 6553600, 0, 0, 1048576},              // 0 entries: emptied after every unit
      {0, 0, 262144, 0, 0, 262144},
  };
  for (const BudgetCase& c : cases) {
    Args args;
    args.max_memory_mb = c.max_memory_mb;
    args.cache_max_entries = c.cache_max_entries;
    const FileBudgets b = derive_file_budgets(args);
    EXPECT_EQ(b.flush_threshold, c.flush_threshold) << c.max_memory_mb;
    EXPECT_EQ(b.cache_entry_limit, c.cache_entry_limit) << c.max_memory_mb;
    EXPECT_EQ(b.initial_cache_room, c.initial_cache_room) << c.max_memory_mb;
    EXPECT_EQ(b.initial_buffer_room, c.initial_buffer_room) << c.max_memory_mb;
  }
}

TEST(Utf8CharCount, CountsCodePointsAsTheStepperSteps) {
  EXPECT_EQ(utf8_char_count(""), 0u);
  EXPECT_EQ(utf8_char_count("abc"), 3u);
  EXPECT_EQ(utf8_char_count("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf8_char_count("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf8_char_count("\xF0\x9F\x98\x80"), 1u);  // 😀
  EXPECT_EQ(utf8_char_count("\xFF"), 1u);
  // Random bytes: one per step of next_codepoint, whatever it takes as a step.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 40, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    uint64_t steps = 0;
    size_t pos = 0;
    uint32_t cp = 0;
    while (next_codepoint(text, pos, cp)) ++steps;
    EXPECT_EQ(utf8_char_count(text), steps);
  }
}

struct FilterCase {
  std::string text;
  uint64_t min_chars;
  uint64_t max_chars;
  DocumentFate fate;
  std::string kept;
};

TEST(FilterDocument, SkipsShortTextsAndCutsLongOnesByCodePoints) {
  const std::string twenty_k(20000, 'a');
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // four é
  const FilterCase cases[] = {
      {"", 0, 0, DocumentFate::kIgnored, ""},
      {"", 1, 20000, DocumentFate::kIgnored, ""},
      {"abc", 4, 0, DocumentFate::kSkipped, ""},
      {"abcd", 4, 0, DocumentFate::kKept, "abcd"},
      {"abc", 0, 0, DocumentFate::kKept, "abc"},
      {accents, 4, 0, DocumentFate::kKept, accents},      // 8 bytes, 4 code points
      {accents, 5, 0, DocumentFate::kSkipped, ""},
      {accents, 1, 3, DocumentFate::kKept, accents.substr(0, 6)},
      {twenty_k, 1, 20000, DocumentFate::kKept, twenty_k},
      {twenty_k + "b", 1, 20000, DocumentFate::kKept, twenty_k},
      {twenty_k + "b", 1, 0, DocumentFate::kKept, twenty_k + "b"},
      // The length test uses the length before the cut.
      {"abcdef", 5, 2, DocumentFate::kKept, "ab"},
  };
  for (const FilterCase& c : cases) {
    Args args;
    args.min_chars = c.min_chars;
    args.max_chars = c.max_chars;
    std::string_view kept;
    EXPECT_EQ(filter_document(c.text, args, kept), c.fate) << c.text.substr(0, 20);
    if (c.fate == DocumentFate::kKept) {
      EXPECT_EQ(kept, c.kept) << c.text.substr(0, 20);
    }
  }
}

TEST(FilterDocument, CutsWhereTruncateUtf8Cuts) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text(1 + rng() % 60, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    Args args;
    args.min_chars = 0;
    args.max_chars = 1 + rng() % 30;
    std::string_view kept;
    ASSERT_EQ(filter_document(text, args, kept), DocumentFate::kKept);
    EXPECT_EQ(std::string(kept), truncate_utf8(text, args.max_chars));
  }
}

TEST(EncodeDocument, FramesWithTheIdsThatAreSet) {
  TempDir tmp;
  write_byte_tokenizer(tmp.file("tokenizer.json"));
  const TokenizerEncoder encoder = load_encoder(tmp.file("tokenizer.json"));
  const uint32_t a = kFirstByteId + 'a';
  struct Case {
    int64_t bos, eos;
    std::string text;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {-1, 0, "a", {a, 0}},
      {1, 0, "a", {1, a, 0}},
      {1, -1, "a", {1, a}},
      {-1, -1, "a", {a}},
      {1, 0, " ", {1, kFirstByteId + ' ', 0}},
  };
  for (const Case& c : cases) {
    PartSignature sig;
    sig.bos_id = c.bos;
    sig.eos_id = c.eos;
    TokenPieceCache cache;
    std::vector<uint32_t> ids = {99};  // appended to, not replaced
    encode_document(c.text, encoder, sig, cache, ids);
    std::vector<uint32_t> expected = {99};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, expected) << c.bos << " " << c.eos;
  }
}

TEST(PieceCacheBound, EmptiesTheWholeCacheOnlyBeyondTheLimit) {
  TokenPieceCache cache;
  const auto put = [&cache](const std::string& piece) {
    const uint32_t id = 1;
    cache.insert(PieceModel::Bpe, piece, piece_hash(PieceModel::Bpe, piece), {&id, 1});
  };
  for (int i = 0; i < 5; ++i) put("k" + std::to_string(i));
  bound_piece_cache(cache, 5);
  EXPECT_EQ(cache.size(), 5u);
  put("k5");
  bound_piece_cache(cache, 5);
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.bytes(), 0u);  // its buffers given back too
  put("k");
  bound_piece_cache(cache, 0);
  EXPECT_TRUE(cache.empty());
}

}  // namespace
