// Loads the files we write into the Hugging Face tokenizers library (used as
// a black box through python3) and checks that it splits and encodes text as
// we do. Skipped when python3 or the library is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/config.h"
#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/byte_level_files.h"
#include "tokenizer/json_scan.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_json.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "tokenizer/utf8.h"

namespace {

using vornix::tokenize::detail::json_read_string;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

bool have_hf_tokenizers() {
  return std::system("python3 -c 'import tokenizers' >/dev/null 2>&1") == 0;
}

// Runs `script` with the folder as its argument; the script writes its
// answer into files there.
void run_python(const TempDir& dir, const std::string& script) {
  const std::string path = dir.file("check.py");
  write_file(path, script);
  const std::string command = "python3 '" + path + "' '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The lines of `text` holding one JSON string each, decoded.
std::vector<std::string> read_string_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string value;
    EXPECT_TRUE(json_read_string(text, pos, value)) << "at byte " << pos;
    if (pos >= text.size() || text[pos] != '\n') {
      ADD_FAILURE() << "no line end at byte " << pos;
      break;
    }
    ++pos;
    out.push_back(value);
  }
  return out;
}

// White space of every kind, the look-alikes that are not white space here,
// and the places where the library's own default expression would cut.
const std::vector<std::string> kTexts = {
    "hello world",
    "a  b",
    "\t\nx",
    "hello  ",
    "   ",
    " leading space",
    "a\xC2\xA0" "b",                           // U+00A0
    "a\xE2\x80\x8B" "b",                       // U+200B, not white space
    "x\xE1\xA0\x8Ey",                          // U+180E
    "\xC2\x85" "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c",  // U+0085, U+2028, U+2029
    "p\xE2\x80\x80q\xE2\x80\x8Ar\xE2\x80\xAFs\xE2\x81\x9Ft\xE3\x80\x80u",
    "\x1C\x1D\x1E\x1F" "a \x1F" "b",           // not white space here, unlike str.isspace
    "\xEF\xBB\xBF" "bom \xEF\xBB\xBF",         // U+FEFF
    "don't stop: it's 12,345.67 USD!!",
    "I'm    here\r\n\r\n  and\there",
    "\xE4\xBD\xA0\xE5\xA5\xBD \xE4\xB8\x96\xE7\x95\x8C",
    "emoji \xF0\x9F\x98\x80\xF0\x9F\x98\x80 x",
    "end with tab\t",
    "\v\f",
};

const char* kPreTokenizeScript = R"PY(
import json, sys
from tokenizers import Tokenizer
folder = sys.argv[1]
tok = Tokenizer.from_file(folder + "/tokenizer.json")
texts = json.load(open(folder + "/texts.json", encoding="utf-8"))
with open(folder + "/pieces.txt", "w", encoding="utf-8") as out:
    for text in texts:
        pieces = [p for p, _ in tok.pre_tokenizer.pre_tokenize_str(text)]
        out.write(json.dumps(pieces, ensure_ascii=True) + "\n")
with open(folder + "/ids.txt", "w", encoding="utf-8") as out:
    for text in texts:
        out.write(json.dumps(" ".join(map(str, tok.encode(text, add_special_tokens=False).ids))) + "\n")
)PY";

// The byte-level pieces of our pre-tokenizer, as JSON string lists.
std::string our_pieces_line(const std::string& text, const ByteToUnicodeStr& table) {
  std::string line = "[";
  bool first = true;
  for (const std::string& piece : pretokenize(text)) {
    if (!first) line += ", ";
    first = false;
    line += "\"" + json_escape(byte_level_encode(piece, table)) + "\"";
  }
  return line + "]";
}

TEST(HfByteLevelFile, SplitsAndEncodesLikePretokenize) {
  if (!have_hf_tokenizers()) GTEST_SKIP() << "python3 with tokenizers is not available";
  TempDir dir;
  const ByteToUnicodeStr table = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  // Special token first, then the 256 byte characters: ids are byte + 1.
  std::vector<std::string> vocab = {"<|endoftext|>"};
  vocab.insert(vocab.end(), table.begin(), table.end());
  Config config;
  ASSERT_TRUE(write_tokenizer_json(dir.file("tokenizer.json"), config, vocab, {}));

  std::string texts = "[";
  for (size_t i = 0; i < kTexts.size(); ++i) {
    texts += (i ? ",\"" : "\"") + json_escape(kTexts[i]) + "\"";
  }
  write_file(dir.file("texts.json"), texts + "]");
  run_python(dir, kPreTokenizeScript);

  // The library prints lists as JSON; compare them decoded, piece by piece.
  const std::string pieces = read_file(dir.file("pieces.txt"));
  const std::vector<std::string> ids = read_string_lines(read_file(dir.file("ids.txt")));
  ASSERT_EQ(ids.size(), kTexts.size());
  size_t line_start = 0;
  for (size_t i = 0; i < kTexts.size(); ++i) {
    const size_t line_end = pieces.find('\n', line_start);
    ASSERT_NE(line_end, std::string::npos);
    std::vector<std::string> theirs;
    size_t pos = line_start + 1;  // past '['
    while (pos < line_end && pieces[pos] == '"') {
      std::string piece;
      ASSERT_TRUE(json_read_string(pieces, pos, piece));
      theirs.push_back(piece);
      while (pos < line_end && (pieces[pos] == ',' || pieces[pos] == ' ')) ++pos;
    }
    line_start = line_end + 1;

    std::vector<std::string> ours;
    for (const std::string& piece : pretokenize(kTexts[i])) {
      ours.push_back(byte_level_encode(piece, table));
    }
    EXPECT_EQ(theirs, ours) << "text " << i << ": " << our_pieces_line(kTexts[i], table);

    std::string expected_ids;
    for (unsigned char b : kTexts[i]) {
      expected_ids += (expected_ids.empty() ? "" : " ") + std::to_string(b + 1u);
    }
    EXPECT_EQ(ids[i], expected_ids) << "text " << i;
  }
}

const char* kLoadScript = R"PY(
import json, sys
from tokenizers import Tokenizer
folder = sys.argv[1]
with open(folder + "/loaded.txt", "w", encoding="utf-8") as out:
    for name in ["bpe", "wordpiece", "unigram"]:
        tok = Tokenizer.from_file(folder + "/" + name + ".json")
        enc = tok.encode("ab abc", add_special_tokens=False)
        out.write(json.dumps(name + " " + str(tok.get_vocab_size()) + " " + " ".join(enc.tokens)) + "\n")
)PY";

TEST(HfWhitespaceLayouts, LoadAndEncode) {
  if (!have_hf_tokenizers()) GTEST_SKIP() << "python3 with tokenizers is not available";
  TempDir dir;
  Config config;
  config.write_vocab = false;
  config.write_merges = false;
  std::string err;

  TrainArtifacts bpe;
  bpe.vocab = {"<|endoftext|>", "a", "b", "c", "ab", "abc"};
  bpe.merges = {"a b", "ab c"};
  bpe.has_merges = true;
  config.trainer = TrainerKind::bpe;
  config.output_json = dir.file("bpe.json");
  ASSERT_TRUE(write_trained_tokenizer(config, bpe, err)) << err;

  TrainArtifacts wordpiece;
  wordpiece.vocab = {"<|endoftext|>", "a", "b", "c", "##b", "##c", "ab", "##bc"};
  config.trainer = TrainerKind::wordpiece;
  config.output_json = dir.file("wordpiece.json");
  ASSERT_TRUE(write_trained_tokenizer(config, wordpiece, err)) << err;

  TrainArtifacts unigram;
  unigram.vocab = {"<|endoftext|>", "a", "b", "c", "ab", "abc"};
  unigram.scores = {0.0, -3.0, -3.0, -3.0, -2.0, -1.5};
  config.trainer = TrainerKind::unigram;
  config.output_json = dir.file("unigram.json");
  ASSERT_TRUE(write_trained_tokenizer(config, unigram, err)) << err;

  run_python(dir, kLoadScript);
  const std::vector<std::string> lines = read_string_lines(read_file(dir.file("loaded.txt")));
  const std::vector<std::string> expected = {
      "bpe 6 ab abc",
      "wordpiece 8 ab ab ##c",
      "unigram 6 ab abc",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
