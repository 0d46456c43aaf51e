#pragma once
// Inputs and outputs of real tokenization jobs in tests: a byte-level
// tokenizer file whose ids are easy to predict, JSON-lines inputs, and the
// ids a finished output folder holds per input file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "support/shard_stream.h"
#include "support/test_files.h"
#include "tokenize/completion_list.h"
#include "tokenize/output_layout.h"
#include "tokenize/run_tokenize.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/byte_level_files.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/trained_tokenizer_writer.h"
#include "tokenizer/utf8.h"

namespace vornix_test {

// Ids of the test tokenizer: the special tokens first, then the 256 bytes.
inline constexpr uint32_t kEosId = 0;  // "<|endoftext|>"
inline constexpr uint32_t kBosId = 1;  // "<s>"
inline constexpr uint32_t kFirstByteId = 2;

// A byte-level BPE "tokenizer.json": "<|endoftext|>", "<s>", the 256 byte
// symbols in byte order (a byte's id is kFirstByteId + its value), then one
// token per merge of two byte-level texts, in merge order.
using Merges = std::vector<std::pair<std::string, std::string>>;
inline void write_byte_tokenizer(const std::string& path, const Merges& merges = {}) {
  Config config;
  config.special_tokens = {"<|endoftext|>", "<s>"};
  config.unk_token = "<|endoftext|>";
  std::vector<std::string> vocab = config.special_tokens;
  const ByteToUnicodeStr bytes = build_byte_to_unicode_str(build_byte_to_unicode_cp());
  vocab.insert(vocab.end(), bytes.begin(), bytes.end());
  std::vector<std::string> merge_lines;
  for (const auto& [left, right] : merges) {
    vocab.push_back(left + right);
    merge_lines.push_back(left + " " + right);
  }
  ASSERT_TRUE(write_tokenizer_json(path, config, vocab, merge_lines)) << path;
}

// A WordPiece "tokenizer.json" (white-space words) with "[UNK]" (id 0) and
// then `tokens`: a text of white space only gives no ids at all.
inline void write_wordpiece_tokenizer(const std::string& path,
                                      const std::vector<std::string>& tokens) {
  Config config;
  config.trainer = TrainerKind::wordpiece;
  config.special_tokens = {"[UNK]"};
  config.unk_token = "[UNK]";
  config.output_json = path;
  config.write_vocab = false;
  TrainArtifacts artifacts;
  artifacts.vocab = {"[UNK]"};
  artifacts.vocab.insert(artifacts.vocab.end(), tokens.begin(), tokens.end());
  artifacts.scores.assign(artifacts.vocab.size(), 0.0);
  std::string err;
  ASSERT_TRUE(write_trained_tokenizer(config, artifacts, err)) << err;
}

// Merges that make the test tokenizer a real BPE: a few frequent pairs of
// lower-case letters and the space, then words of them.
inline Merges some_merges() {
  const std::string space = "\xC4\xA0";  // the byte-level form of " "
  return {{"t", "h"},         {"th", "e"},          {space, "th"}, {space + "th", "e"},
          {space + "the", "r"}, {"i", "n"},         {"e", "r"},    {"o", "n"},
          {"a", "n"},         {"an", "d"},          {space, "an"}, {space + "an", "d"}};
}

inline vornix::tokenize::TokenizerEncoder load_encoder(const std::string& path) {
  vornix::tokenize::TokenizerEncoder encoder;
  std::string err;
  EXPECT_TRUE(encoder.load(path, err)) << err;
  return encoder;
}

// One {"text": ...} line per text.
inline std::string jsonl_text(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "{\"text\": \"" + json_escape(t) + "\"}\n";
  return out;
}

inline void write_jsonl(const std::string& path, const std::vector<std::string>& texts) {
  write_file(path, jsonl_text(texts));
}

// Texts of words made of a few letters, reproducible from `seed`, each of
// `min_words` to `max_words` words.
inline std::vector<std::string> word_texts(uint32_t seed, size_t count, uint32_t min_words = 5,
                                           uint32_t max_words = 60) {
  static const char* const kWords[] = {"the",  "and",   "there", "in",    "on",   "an",
                                       "ther", "other", "then",  "a",     "nine", "rain",
                                       "tea",  "éte",   "naïve", "日本", "x",    "north"};
  uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t words = min_words + next() % (max_words - min_words + 1);
    std::string t;
    for (uint32_t w = 0; w < words; ++w) {
      if (w > 0) t += (next() % 9 == 0) ? "\n" : " ";
      t += kWords[next() % (sizeof kWords / sizeof kWords[0])];
    }
    texts.push_back(t);
  }
  return texts;
}

// What the job writes for `texts` as one file: per kept text, [bos] ids
// [eos], with the cut at `max_chars` code points (0: none) and texts below
// `min_chars` code points left out.
inline std::vector<uint32_t> expected_file_ids(const vornix::tokenize::TokenizerEncoder& encoder,
                                               const std::vector<std::string>& texts,
                                               int64_t bos_id, int64_t eos_id,
                                               uint64_t min_chars = 1, uint64_t max_chars = 20000) {
  std::vector<uint32_t> ids;
  vornix::tokenize::TokenPieceCache cache;
  for (const std::string& t : texts) {
    if (t.empty() || split_codepoints(t).size() < min_chars) continue;
    if (bos_id >= 0) ids.push_back(static_cast<uint32_t>(bos_id));
    encoder.encode_text_append(truncate_utf8(t, max_chars), cache, ids);
    if (eos_id >= 0) ids.push_back(static_cast<uint32_t>(eos_id));
  }
  return ids;
}

// The ids of every recorded input of an output folder: the shard stream
// cut by the completion list's records, in its order, keyed by id. Fails the
// test when the records name an input twice or cover more than the stream,
// and, unless `tail_allowed` (a killed run's unrecorded tail), when ids lie
// beyond the records.
inline std::map<std::string, std::vector<uint32_t>> ids_per_input(const std::string& out_dir,
                                                                  uint32_t dtype_bytes,
                                                                  bool tail_allowed = false) {
  const auto paths = vornix::tokenize::make_output_paths(out_dir);
  const std::vector<uint32_t> stream = shard_stream(paths.shard_dir, dtype_bytes);
  const std::string text = read_file(paths.completed_list.string());
  std::map<std::string, std::vector<uint32_t>> per_input;
  size_t pos = text.find('\n', text.find('\n') + 1) + 1;  // after the two header lines
  uint64_t at = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    std::string id;
    vornix::tokenize::CompletionRecord record;
    if (vornix::tokenize::parse_completion_record(text.substr(pos, end - pos), id, record)) {
      EXPECT_EQ(per_input.count(id), 0u) << "recorded twice: " << id;
      EXPECT_LE(at + record.tokens, stream.size()) << id;
      if (at + record.tokens > stream.size()) break;
      per_input[id].assign(stream.begin() + static_cast<ptrdiff_t>(at),
                           stream.begin() + static_cast<ptrdiff_t>(at + record.tokens));
      at += record.tokens;
    }
    pos = end + 1;
  }
  if (!tail_allowed) {
    EXPECT_EQ(at, stream.size()) << "ids beyond the records";
  }
  return per_input;
}

// The job's result and what it printed on standard error.
struct JobRun {
  int code = -1;
  std::string log;
};

inline JobRun run_job(const vornix::tokenize::Args& args) {
  testing::internal::CaptureStderr();
  JobRun run;
  run.code = vornix::tokenize::run_tokenize(args);
  run.log = testing::internal::GetCapturedStderr();
  return run;
}

// Jobs over the test tokenizer (with some_merges()); `args` points at it,
// at no ".env" file and at the output folder `out`.
class TokenizeJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_byte_tokenizer(tokenizer, some_merges());
    encoder = load_encoder(tokenizer);
    args.env_file = tmp.file("absent.env");
    args.tokenizer_path = tokenizer;
    args.out_dir = out;
  }

  TempDir tmp;
  std::string tokenizer = tmp.file("tokenizer.json");
  std::string out = tmp.file("out");
  vornix::tokenize::TokenizerEncoder encoder;
  vornix::tokenize::Args args;
};

}  // namespace vornix_test
