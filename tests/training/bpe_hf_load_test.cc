// Trained BPE tokenizers, written to files, must load in the Hugging Face
// tokenizers library (a black box through python3) and encode as our encoder
// does, also when the corpus spells a special token, whose text no merge may
// make: plain text that spells it would then encode to the special id.
// Skipped when python3 or the library is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/config.h"
#include "hf_compare.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "training/bpe_trainers.h"

namespace {

using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// Only characters of the training corpus, so that no id is the unknown
// token's (which is "<|endoftext|>" here, id 0).
const std::vector<std::string> kTexts = {
    "hello world <|endoftext|> spelled <pad>",
    "plain words hello world",
    "worldhello <pad>x endoftext<|endoftext|>",
};

// One text per line for the script; the texts hold no line ends.
std::string joined_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

const char* kScript = R"(import sys
from tokenizers import Tokenizer
d = sys.argv[1]
tok = Tokenizer.from_file(d + "/tokenizer.json")
texts = open(d + "/texts.txt", encoding="utf-8").read().split("\n")[:-1]
with open(d + "/hf_ids.txt", "w") as f:
    for t in texts:
        f.write(" ".join(str(i) for i in tok.encode(t, add_special_tokens=False).ids) + "\n")
)";

}  // namespace

TEST(BpeTrainersHf, FilesLoadAndEncodeAlikeWhenCorpusSpellsSpecials) {
  if (!hf_compare::have_hf_tokenizers()) GTEST_SKIP() << "python3 with tokenizers is not available";
  std::string corpus;
  for (int i = 0; i < 40; ++i) corpus += "hello<|endoftext|> world <pad> plain words <|endoftext|> ";
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  WordCounts byte_counts, char_counts;
  for (const std::string& piece : pretokenize(corpus)) ++byte_counts[byte_level_encode(piece, table)];
  for (const std::string& word : split_whitespace_words(corpus)) ++char_counts[word];

  const struct {
    TrainerKind kind;
    bool (*train)(const Config&, const WordCounts&, TrainArtifacts&, std::string&);
    const WordCounts* counts;
  } runs[] = {{TrainerKind::byte_bpe, train_backend_byte_bpe, &byte_counts},
              {TrainerKind::bpe, train_backend_bpe, &char_counts}};
  for (const auto& run : runs) {
    TempDir dir;
    Config config;
    config.trainer = run.kind;
    config.vocab_size = 400;
    config.special_tokens = {"<|endoftext|>", "<pad>"};
    config.output_json = dir.file("tokenizer.json");
    config.write_vocab = false;
    config.write_merges = false;
    TrainArtifacts artifacts;
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run.train(config, *run.counts, artifacts, err)) << err;
    testing::internal::GetCapturedStderr();
    ASSERT_GT(artifacts.merges.size(), 10u);
    ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;

    write_file(dir.file("texts.txt"), joined_lines(kTexts));
    write_file(dir.file("check.py"), kScript);
    const std::string command =
        "python3 '" + dir.file("check.py") + "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << trainer_kind_to_string(run.kind);
    // Our encoder leaves special-token texts to its callers (the library
    // cuts them out as added tokens); compare only the texts that hold none.
    const std::string ours = hf_compare::our_ids(config.output_json, kTexts);
    const std::string hf = read_file(dir.file("hf_ids.txt"));
    std::istringstream ours_lines(ours), hf_lines(hf);
    std::string o, h;
    for (const std::string& text : kTexts) {
      ASSERT_TRUE(std::getline(ours_lines, o) && std::getline(hf_lines, h));
      if (text.find("<|endoftext|>") != std::string::npos || text.find("<pad>") != std::string::npos) {
        // Plain text that spells a special token must not become its id.
        std::istringstream ids(o);
        for (std::string id; ids >> id;) {
          EXPECT_TRUE(id != "0" && id != "1") << trainer_kind_to_string(run.kind) << ": " << text;
        }
        continue;
      }
      EXPECT_EQ(o, h) << trainer_kind_to_string(run.kind) << ": " << text;
    }
  }
}
