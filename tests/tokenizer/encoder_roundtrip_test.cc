// Tokenizers written by our own writers load back and round-trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/config.h"
#include "encoder_test_models.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "tokenizer/utf8.h"

namespace {

using namespace encoder_test;
using vornix_test::TempDir;

struct Layout {
  TrainerKind kind;
  TrainArtifacts artifacts;
  std::string model_name;
};

// Merges given as texts of the byte-level alphabet or plain letters; each
// merge's result joins the vocabulary.
void add_merges(TrainArtifacts& a, const std::vector<std::pair<std::string, std::string>>& merges) {
  for (const auto& [l, r] : merges) {
    a.merges.push_back(l + " " + r);
    a.vocab.push_back(l + r);
  }
  a.has_merges = true;
}

std::vector<Layout> layouts() {
  std::vector<Layout> out;
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  const std::string sp = table[' '];
  {
    TrainArtifacts a;
    a.vocab = {"<|endoftext|>"};
    for (const std::string& ch : table) a.vocab.push_back(ch);
    add_merges(a, {{sp, "t"}, {"h", "e"}, {sp + "t", "he"}, {"p", "l"}, {"pl", "a"}, {"pla", "y"},
                   {"i", "n"}, {"in", "g"}, {sp, "pla"}, {table[0xE4], table[0xB8]}, {"#", "#"}});
    out.push_back({TrainerKind::byte_bpe, a, "BPE"});
  }
  {
    TrainArtifacts a;
    a.vocab = {"<|endoftext|>"};
    for (char c = 'a'; c <= 'z'; ++c) a.vocab.push_back(std::string(1, c));
    add_merges(a, {{"t", "h"}, {"th", "e"}, {"p", "l"}, {"pl", "a"}, {"pla", "y"}, {"i", "n"},
                   {"in", "g"}});
    out.push_back({TrainerKind::bpe, a, "BPE"});
  }
  {
    TrainArtifacts a;
    a.vocab = {"<|endoftext|>"};
    for (char c = 'a'; c <= 'z'; ++c) a.vocab.push_back(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) a.vocab.push_back("##" + std::string(1, c));
    for (const char* t : {"the", "play", "##ing", "##er", "is"}) a.vocab.push_back(t);
    out.push_back({TrainerKind::wordpiece, a, "WordPiece"});
  }
  {
    TrainArtifacts a;
    a.vocab = {"<|endoftext|>"};
    a.scores = {0.0};
    for (char c = 'a'; c <= 'z'; ++c) {
      a.vocab.push_back(std::string(1, c));
      a.scores.push_back(-5.0);
    }
    for (const char* t : {"the", "play", "ing", "er", "is"}) {
      a.vocab.push_back(t);
      a.scores.push_back(-3.0);
    }
    out.push_back({TrainerKind::unigram, a, "Unigram"});
  }
  return out;
}

std::string without_white_space(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  return out;
}

// Writes the layout's "tokenizer.json" with our writer and loads it.
void write_and_load(const Layout& layout, TokenizerEncoder& enc) {
  TempDir dir;
  Config config;
  config.trainer = layout.kind;
  config.output_json = dir.file("tokenizer.json");
  config.write_vocab = false;
  config.write_merges = false;
  std::string err;
  ASSERT_TRUE(write_trained_tokenizer(config, layout.artifacts, err)) << err;
  ASSERT_TRUE(enc.load(config.output_json, err)) << err;
}

TEST(EncoderRoundTrip, WrittenTokenizersLoadEncodeAndDecode) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(trainer_kind_to_string(layout.kind));
    TokenizerEncoder enc;
    ASSERT_NO_FATAL_FAILURE(write_and_load(layout, enc));

    EXPECT_EQ(enc.model_name(), layout.model_name);
    const std::vector<std::string>& vocab = layout.artifacts.vocab;
    ASSERT_EQ(enc.vocab_size(), vocab.size());
    for (uint32_t id = 0; id < vocab.size(); ++id) {
      EXPECT_EQ(enc.id_to_token(id), vocab[id]);
      uint32_t found = 0;
      EXPECT_TRUE(enc.token_to_id(vocab[id], found));
      EXPECT_EQ(found, id);
    }
    // Every layout names "<|endoftext|>" as its unknown token, and marks it
    // special, so decoding may leave it out.
    EXPECT_TRUE(enc.has_unk);
    EXPECT_EQ(enc.unk_id, 0u);
    EXPECT_EQ(enc.load_warning, "");
    EXPECT_EQ(enc.decoder.refusal, "");
    EXPECT_EQ(enc.decode({0}, false, false), "<|endoftext|>");
    // The system's own white space, which the trainers split at too, holds
    // U+180E MONGOLIAN VOWEL SEPARATOR.
    if (layout.kind == TrainerKind::byte_bpe) {
      std::vector<uint32_t> apart = encode(enc, "the");
      for (const uint32_t id : encode(enc, "\xE1\xA0\x8Eplay")) apart.push_back(id);
      EXPECT_EQ(encode(enc, "the\xE1\xA0\x8Eplay"), apart);
    } else {
      EXPECT_EQ(encode(enc, "the\xE1\xA0\x8Eplay"), encode(enc, "the play"));
    }
    EXPECT_EQ(enc.decode({0, 0}, true, true), "");

    const std::string text = "the player  is\tplaying the play";
    const std::vector<uint32_t> ids = encode(enc, text);
    ASSERT_FALSE(ids.empty());
    for (const uint32_t id : ids) EXPECT_NE(id, 0u) << "unknown token in " << texts(enc, ids);
    if (layout.kind == TrainerKind::byte_bpe) {
      EXPECT_EQ(enc.decode(ids, false, false), text);
      EXPECT_EQ(enc.decode(ids, false, true), "the player is playing the play");
      EXPECT_EQ(texts(enc, encode(enc, " the")), "\xC4\xA0the");
    } else if (layout.kind == TrainerKind::wordpiece) {
      // The WordPiece decoder the file declares joins words with one space.
      EXPECT_EQ(enc.decode(ids, false, false), "the player is playing the play");
    } else {
      // The layouts without a decoder drop the spaces between words.
      EXPECT_EQ(enc.decode(ids, false, false), without_white_space(text));
    }
    if (layout.kind == TrainerKind::wordpiece) {
      EXPECT_EQ(texts(enc, encode(enc, "playing")), "play|##ing");
      EXPECT_EQ(texts(enc, encode(enc, "play\xC3\xA9")), "<|endoftext|>");
    }
    if (layout.kind == TrainerKind::unigram) {
      EXPECT_EQ(texts(enc, encode(enc, "playing")), "play|ing");
      EXPECT_EQ(texts(enc, encode(enc, "\xC3\xA9\xC3\xA9play")), "<|endoftext|>|play");
    }
    if (layout.kind == TrainerKind::bpe) {
      EXPECT_EQ(texts(enc, encode(enc, "play\xC3\xA9s")), "play|<|endoftext|>|s");
    }
  }
}

// Ill-formed UTF-8 in the text (a Latin-1 byte, a surrogate, a value above
// U+10FFFF, an overlong space, a cut sequence) costs only itself: each
// maximal bad part encodes as one U+FFFD would, and the text after it
// encodes as it would alone, in every layout; byte-level decoding gives the
// text as Python's errors="replace" reads it.
TEST(EncoderRoundTrip, IllFormedBytesCostOnlyThemselves) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9 au lait", "caf" + r + " au lait"},
      {"a\xED\xA0\x80 the play", "a" + r + r + r + " the play"},
      {"\xF4\x90\x80\x80 is", r + r + r + r + " is"},
      {"x\xC0\xA0the is", "x" + r + r + "the is"},
      {"the \xE2\x82 play", "the " + r + " play"},
  };
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(trainer_kind_to_string(layout.kind));
    TokenizerEncoder enc;
    ASSERT_NO_FATAL_FAILURE(write_and_load(layout, enc));
    for (const auto& [raw, replaced] : cases) {
      const std::vector<uint32_t> ids = encode(enc, raw);
      EXPECT_EQ(ids, encode(enc, replaced)) << testing::PrintToString(raw);
      const size_t space = replaced.rfind(' ');
      const std::vector<uint32_t> tail =
          encode(enc, replaced.substr(layout.kind == TrainerKind::byte_bpe ? space : space + 1));
      ASSERT_GE(ids.size(), tail.size());
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), ids.end() - tail.size()))
          << testing::PrintToString(raw);
      if (layout.kind == TrainerKind::byte_bpe) {
        EXPECT_EQ(enc.decode(ids, false, false), replaced) << testing::PrintToString(raw);
      }
    }
  }
}

std::string random_text(std::mt19937& rng, size_t code_points) {
  // Every range of the UTF-8 encoder, white space among them.
  static const uint32_t kRanges[][2] = {{0x01, 0x7F},     {0x20, 0x20},       {0x80, 0x7FF},
                                        {0x800, 0xD7FF},  {0xE000, 0xFFFF},   {0x10000, 0x10FFFF},
                                        {0x2000, 0x200A}, {0x4E00, 0x4E20}};
  std::string out;
  for (size_t i = 0; i < code_points; ++i) {
    const auto& range = kRanges[rng() % (sizeof kRanges / sizeof kRanges[0])];
    append_utf8(range[0] + static_cast<uint32_t>(rng() % (range[1] - range[0] + 1)), out);
  }
  return out;
}

TEST(EncoderRoundTrip, ByteLevelDecodesAnyValidTextToItself) {
  TokenizerEncoder enc;
  ASSERT_NO_FATAL_FAILURE(write_and_load(layouts()[0], enc));
  std::mt19937 rng(99);
  TokenPieceCache cache;
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, rng() % 80);
    std::vector<uint32_t> ids;
    enc.encode_text_append(text, cache, ids);
    ASSERT_EQ(enc.decode(ids, false, false), text) << round;
  }
  // The Markdown heading survives the round trip.
  EXPECT_EQ(enc.decode(encode(enc, "## Title\n"), false, false), "## Title\n");
}

}  // namespace
