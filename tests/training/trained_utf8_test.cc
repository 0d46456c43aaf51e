// Corpora hold ill-formed UTF-8 (Latin-1 bytes, surrogates, cut sequences).
// Counting must keep the text after a bad byte, every trainer must write
// files that are valid UTF-8 (the Hugging Face tokenizers library, a black
// box through python3, then loads them), and the library, given the texts
// decoded with errors="replace", must give the ids our encoder gives for the
// raw bytes. The library part is skipped when python3 or it is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/config.h"
#include "hf_compare.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "tokenizer/utf8.h"
#include "training/bpe_trainers.h"
#include "training/unigram_trainer.h"
#include "training/wordpiece_trainer.h"

namespace {

using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

using Trainer = bool (*)(const Config&, const WordCounts&, TrainArtifacts&, std::string&);

// Each text but the last holds ill-formed bytes: lone Latin-1 bytes, an encoded surrogate, a
// sequence above U+10FFFF, sequences cut short, an overlong form and bytes that never start a
// character. The literal is split before "beyond" because b is a hex digit and would otherwise
// join the escape.
const std::vector<std::string> kTexts = {
    "caf\xE9 au lait",
    "na\xEF" "ve caf\xC3\xA9 au lait",
    "\xED\xA0\x80surrogate and \xF4\x90\x80\x80" "beyond",
    "cut \xE2\x82 short \xF0\x9F\x98",
    "overlong\xC0\xAF slash \xFF\xFE",
    "plain words au lait",
};

// Well-formed here means that split_codepoints gives back exactly the input bytes once its pieces
// are joined again; any byte it rewrites makes the two strings differ.
bool valid_utf8(const std::string& bytes) {
  std::string reencoded;
  for (const std::string& cp : split_codepoints(bytes)) reencoded += cp;
  return reencoded == bytes;
}

// Run with the temporary folder as its only argument. The trailing newline of texts.txt leaves an
// empty last item, which [:-1] drops, and each ill-formed sequence becomes U+FFFD before the
// library encodes. Ids go out one line per text, as our_ids writes ours.
const char* kScript = R"(import sys
from tokenizers import Tokenizer
d = sys.argv[1]
tok = Tokenizer.from_file(d + "/tokenizer.json")
texts = open(d + "/texts.txt", "rb").read().split(b"\n")[:-1]
with open(d + "/hf_ids.txt", "w") as f:
    for t in texts:
        text = t.decode("utf-8", errors="replace")
        f.write(" ".join(str(i) for i in tok.encode(text, add_special_tokens=False).ids) + "\n")
)";

TEST(TrainedUtf8, CountsKeepTheTextAfterABadByte) {
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  std::vector<std::string> pieces;
  for (const std::string& piece : pretokenize(kTexts[0])) pieces.push_back(byte_level_encode(piece, table));
  // The byte-level character for a space, which leads every piece that followed one.
  const std::string sp = table[' '];
  // The bad byte comes out as the three bytes of U+FFFD, byte-level mapped in the pieces and raw
  // in the words, and the words after it are still there.
  EXPECT_EQ(pieces, (std::vector<std::string>{"caf\xC3\xAF\xC2\xBF\xC2\xBD", sp + "au", sp + "lait"}));
  EXPECT_EQ(split_whitespace_words(kTexts[0]),
            (std::vector<std::string>{"caf\xEF\xBF\xBD", "au", "lait"}));
}

TEST(TrainedUtf8, EveryTrainerWritesValidUtf8) {
  const bool hf = hf_compare::have_hf_tokenizers();
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts byte_counts, word_counts;
  // Thirty rounds give every counted piece and word a count of at least 30.
  for (int round = 0; round < 30; ++round) {
    for (const std::string& text : kTexts) {
      for (const std::string& piece : pretokenize(text)) ++byte_counts[byte_level_encode(piece, table)];
      for (const std::string& word : split_whitespace_words(text)) ++word_counts[word];
    }
  }
  // Counts from a caller that did not cut the text with our functions.
  WordCounts raw_counts = word_counts;
  // These keys are ones split_whitespace_words would have repaired. Only the three trainers that
  // take plain words get them, so each of those must cope with ill-formed keys itself.
  raw_counts["\xED\xA0\x80raw"] = 40;
  raw_counts["x\xE9y"] = 40;
  const struct {
    TrainerKind kind;
    Trainer train;
    const WordCounts* counts;
  } runs[] = {{TrainerKind::byte_bpe, train_backend_byte_bpe, &byte_counts},
              {TrainerKind::bpe, train_backend_bpe, &raw_counts},
              {TrainerKind::wordpiece, train_backend_wordpiece, &raw_counts},
              {TrainerKind::unigram, train_backend_unigram, &raw_counts}};
  for (const auto& run : runs) {
    SCOPED_TRACE(trainer_kind_to_string(run.kind));
    TempDir dir;
    Config config;
    config.trainer = run.kind;
    config.vocab_size = 120;
    config.min_freq = 1;
    config.special_tokens = {"<|endoftext|>"};
    config.unk_token = "<unk>";
    config.output_json = dir.file("tokenizer.json");
    config.output_vocab = dir.file("vocab.json");
    config.output_merges = dir.file("merges.txt");
    TrainArtifacts artifacts;
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run.train(config, *run.counts, artifacts, err)) << err;
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;
    for (const std::string name : {"tokenizer.json", "vocab.json", "merges.txt"}) {
      if (name == "merges.txt" && !artifacts.has_merges) continue;
      EXPECT_TRUE(valid_utf8(read_file(dir.file(name)))) << name;
    }
    // Without the library only the files are checked, and the loop goes on to the next trainer.
    if (!hf) continue;
    std::string listing;
    // One text per line, each ended by a newline, as the script's split expects; no text holds a
    // newline itself.
    for (const std::string& text : kTexts) listing += text + "\n";
    write_file(dir.file("texts.txt"), listing);
    write_file(dir.file("check.py"), kScript);
    const std::string command =
        "python3 '" + dir.file("check.py") + "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Our encoder sees the raw bytes and the library sees the replaced text, yet the ids must
    // match line for line.
    EXPECT_EQ(hf_compare::our_ids(config.output_json, kTexts), read_file(dir.file("hf_ids.txt")));
  }
  // Skipping after the loop lets every file check run first and still marks the test as skipped.
  if (!hf) GTEST_SKIP() << "python3 with tokenizers is not available; files checked here only";
}

}  // namespace
