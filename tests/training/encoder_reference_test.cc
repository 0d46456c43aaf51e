// The encoder against its earlier implementation (tests/support/
// reference_encoder.h): models of all four kinds trained on real text, in
// our own layouts and through the step-by-step pipeline, encode random byte
// strings and real texts to the same ids with a cold cache, a warm one and
// one that is emptied again and again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/config.h"
#include "input/json_record_scanner.h"
#include "support/corpus_sample.h"
#include "support/reference_encoder.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "training/bpe_trainers.h"
#include "training/unigram_trainer.h"
#include "training/wordpiece_trainer.h"

namespace {

using vornix::tokenize::NormalizerStep;
using vornix::tokenize::NormalizerStepKind;
using vornix::tokenize::PreTokenizerStepKind;
using vornix::tokenize::step_of;
using vornix::tokenize::TokenizerData;
using vornix::tokenize::TokenizerEncoder;
using vornix::tokenize::TokenPieceCache;

// Byte strings that hit every branch of the cutting and stepping: white
// space of all widths, characters of 1 to 4 bytes, ill-formed sequences,
// digits and punctuation, runs far longer than a word.
std::vector<std::string> random_texts(size_t count, uint32_t seed) {
  const std::vector<std::string> fragments = {
      "the", "and", "ing", " ", "  ", "\t", "\n", "\r\n", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
      "\xC2\xA0", "\xE3\x80\x80", "\xE1\xA0\x8E", "\xE2\x80\xAF", "\xF0\x9F\x98\x80", "\xFF",
      "\xC0\xA0", "\xE2\x80", "\xED\xA0\x80", "\xEF\xBF\xBD", "42", "7", ".", ",", "'s", "##",
      "<|endoftext|>", "(x)", "Abc", "\xCE\xA9mega", "\xD0\x94\xD0\xB6"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    const size_t parts = i % 50 == 0 ? 600 : rng() % 40;
    for (size_t p = 0; p < parts; ++p) {
      if (rng() % 5 == 0) {
        text.push_back(static_cast<char>(rng() % 256));
      } else {
        const std::string& f = fragments[rng() % fragments.size()];
        // Long pieces: some texts glue their parts without white space.
        if (i % 7 == 0 && (f == " " || f == "  " || f == "\t" || f == "\n")) continue;
        text += f;
      }
    }
    out.push_back(text);
  }
  return out;
}

// About `per_file` texts from each of en.jsonl and multi.jsonl, spread over
// the whole file, each cut to at most `max_bytes` bytes (possibly inside a
// character).
std::vector<std::string> corpus_texts(const std::string& folder, size_t per_file, size_t max_bytes) {
  std::vector<std::string> texts;
  for (const char* name : {"en.jsonl", "multi.jsonl"}) {
    const std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    const auto size = static_cast<size_t>(std::filesystem::file_size(path));
    const size_t stride = size / (per_file + 1);
    std::string line;
    for (size_t k = 1; k <= per_file; ++k) {
      in.seekg(static_cast<std::streamoff>(k * stride));
      std::getline(in, line);  // the rest of a record cut by the seek
      if (!std::getline(in, line)) break;
      std::string text;
      if (extract_json_field(line, "text", text) && !text.empty()) texts.push_back(text.substr(0, max_bytes));
    }
  }
  return texts;
}

struct Model {
  std::string name;
  TokenizerEncoder enc;
};

using Trainer = bool (*)(const Config&, const WordCounts&, TrainArtifacts&, std::string&);

TokenizerData trained_data(TrainerKind kind, Trainer train, const WordCounts& counts,
                           uint64_t vocab_size) {
  vornix_test::TempDir dir;
  Config config;
  config.trainer = kind;
  config.vocab_size = vocab_size;
  config.special_tokens = {"<|endoftext|>"};
  config.unk_token = "<unk>";
  config.output_json = dir.file("tokenizer.json");
  config.write_vocab = false;
  config.write_merges = false;
  TrainArtifacts artifacts;
  std::string err;
  testing::internal::CaptureStderr();
  const bool trained = train(config, counts, artifacts, err);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(trained) << err;
  EXPECT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;
  TokenizerData data;
  EXPECT_TRUE(vornix::tokenize::detail::parse_tokenizer_json_content(
      vornix_test::read_file(config.output_json), data));
  return data;
}

TokenizerEncoder encoder_of(TokenizerData data) {
  TokenizerEncoder enc;
  enc.load_from_data(std::move(data));
  return enc;
}

// The same tables, cut as a file written elsewhere may ask: a normalizer,
// other pre-tokenizer steps and added tokens cut out of the text.
TokenizerData with_pipeline(TokenizerData data) {
  NormalizerStep lower;
  lower.kind = NormalizerStepKind::Lowercase;
  data.normalizer_steps = {lower};
  data.has_pre_tokenizer_steps = true;
  if (data.pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
    data.pre_tokenizer_steps = {step_of(PreTokenizerStepKind::ByteLevelWords)};
  } else {
    vornix::tokenize::PreTokenizerStep digits = step_of(PreTokenizerStepKind::Digits);
    digits.individual_digits = true;
    data.pre_tokenizer_steps = {step_of(PreTokenizerStepKind::WordsAndSymbols), digits};
  }
  const uint32_t id = data.vocab.at("<|endoftext|>");
  data.matched_added_tokens = {{"and", id, false}, {"ing", id, true}};
  return data;
}

std::vector<Model> models(const std::vector<std::string>& texts) {
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts byte_counts;
  WordCounts word_counts;
  for (const std::string& text : texts) {
    for (const std::string& piece : pretokenize(text)) ++byte_counts[byte_level_encode(piece, table)];
    for (const std::string& word : split_whitespace_words(text)) ++word_counts[word];
  }
  TokenizerData byte_bpe = trained_data(TrainerKind::byte_bpe, train_backend_byte_bpe, byte_counts, 3000);
  TokenizerData char_bpe = trained_data(TrainerKind::bpe, train_backend_bpe, word_counts, 2000);
  TokenizerData wordpiece = trained_data(TrainerKind::wordpiece, train_backend_wordpiece, word_counts, 2000);
  TokenizerData unigram = trained_data(TrainerKind::unigram, train_backend_unigram, word_counts, 2000);
  std::vector<Model> out;
  for (const auto& [name, data] : {std::pair{"byte-level BPE", &byte_bpe}, std::pair{"BPE", &char_bpe},
                                   std::pair{"WordPiece", &wordpiece}, std::pair{"Unigram", &unigram}}) {
    out.push_back({name, encoder_of(*data)});
    out.push_back({std::string(name) + " through the pipeline", encoder_of(with_pipeline(*data))});
  }
  TokenizerData whole = byte_bpe;
  whole.ignore_merges = true;
  out.push_back({"byte-level BPE ignoring merges", encoder_of(std::move(whole))});
  TokenizerData short_words = wordpiece;
  short_words.max_input_chars_per_word = 8;
  out.push_back({"WordPiece, words of at most 8 characters", encoder_of(std::move(short_words))});
  return out;
}

std::vector<uint32_t> reference_ids(const TokenizerEncoder& enc, const std::string& text) {
  reference::Cache cache;
  std::vector<uint32_t> ids = {7};  // the ids before stay in front
  reference::encode_text_append(enc, text, cache, ids);
  return ids;
}

// Under the sanitizers, whose Debug build checks every access, a third of
// the texts: every model and cache path is still taken, and the full set
// would take minutes there on a small machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORNIX_TEST_FEWER_TEXTS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORNIX_TEST_FEWER_TEXTS 1
#endif
#endif
#ifdef VORNIX_TEST_FEWER_TEXTS
constexpr size_t kTextsPerFile = 100;
#else
constexpr size_t kTextsPerFile = 300;
#endif

TEST(EncoderReference, SameIdsAsTheEarlierEncoderWithEveryCache) {
  const std::string folder = vornix_test::corpus_folder();
  ASSERT_FALSE(folder.empty()) << vornix_test::kNoCorpus;
  std::vector<std::string> texts = corpus_texts(folder, kTextsPerFile, 3000);
  ASSERT_GT(texts.size(), kTextsPerFile * 5 / 3);
  const std::vector<std::string> random = random_texts(2 * kTextsPerFile, 99);
  const std::vector<Model> all = models(texts);
  texts.insert(texts.end(), random.begin(), random.end());

  for (const Model& model : all) {
    SCOPED_TRACE(model.name);
    ASSERT_EQ(model.enc.custom_pipeline, model.name.find("pipeline") != std::string::npos);
    std::vector<std::vector<uint32_t>> want;
    for (const std::string& text : texts) want.push_back(reference_ids(model.enc, text));

    TokenPieceCache warm;
    TokenPieceCache bounded;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < texts.size(); ++i) {
        TokenPieceCache cold;
        for (TokenPieceCache* cache : {&cold, &warm, &bounded}) {
          std::vector<uint32_t> ids = {7};
          model.enc.encode_text_append(texts[i], *cache, ids);
          ASSERT_EQ(ids, want[i]) << "pass " << pass << " text " << i << ": "
                                  << testing::PrintToString(texts[i].substr(0, 80));
        }
        // Emptied whole past a small bound, and now and then given back.
        if (bounded.size() > 64) bounded.clear();
        if (i % 97 == 0) {
          bounded.clear();
          bounded.rehash(0);
        }
      }
    }
    EXPECT_GT(warm.size(), 100u);
  }
}

}  // namespace
