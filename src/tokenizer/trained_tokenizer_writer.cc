/*
 * Writes a trained tokenizer's files from TrainArtifacts and Config. write_trained_tokenizer first
 * checks every text the files would carry for valid UTF-8. It then writes tokenizer.json, either
 * through the byte-level writer for byte_bpe or through write_whitespace_tokenizer_json. That
 * function streams one JSON object through OutputFile: the head, the added tokens, a fixed
 * normalizer and pre-tokenizer section, then a tail chosen by trainer kind. vocab.json and
 * merges.txt follow only as the settings ask. The first failure stops the sequence with a message
 * in err.
 */
#include "tokenizer/trained_tokenizer_writer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "base/config.h"
#include "tokenizer/byte_level_files.h"
#include "tokenizer/file_write.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/tokenizer_file_parts.h"
#include "tokenizer/train_artifacts.h"
#include "tokenizer/utf8.h"

namespace {

// This score stands in for a vocabulary position past the end of scores, so a short scores vector
// still gives each Unigram token a score.
constexpr double kMissingScore = -10.0;

double score_at(const TrainArtifacts& artifacts, size_t j) {
  return j < artifacts.scores.size() ? artifacts.scores[j] : kMissingScore;
}

// `%.8g` in the "C" locale whatever the process locale is.
std::string format_score(double score) {
  char buffer[64];
  // to_chars ignores the locale, so the decimal point is always '.', and precision 8 in general
  // format gives %.8g output. Example: 0.1234567891 becomes 0.12345679. Such output fits easily in
  // 64 bytes.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, score, std::chars_format::general, 8);
  return std::string(buffer, result.ptr);
}

// Position of the first entry equal to `unk_token`, or 0.
size_t unk_id_of(const std::vector<std::string>& vocab, const std::string& unk_token) {
  for (size_t j = 0; j < vocab.size(); ++j) {
    if (vocab[j] == unk_token) return j;
  }
  // When no entry matches, unk_id is written as 0.
  return 0;
}

void write_wordpiece_tail(OutputFile& out, const Config& config, const TrainArtifacts& artifacts) {
  // The prefix is escaped once and written twice: as the decoder's prefix and as the model's
  // continuing_subword_prefix.
  const std::string prefix = json_escape(config.wordpiece_continuing_prefix);
  out.write("\"decoder\":{\"type\":\"WordPiece\",\"prefix\":\"");
  out.write(prefix);
  out.write("\",\"cleanup\":true},\"model\":{\"type\":\"WordPiece\",\"unk_token\":\"");
  out.write(json_escape(config.unk_token));
  out.write("\",\"continuing_subword_prefix\":\"");
  out.write(prefix);
  out.write("\",\"max_input_chars_per_word\":100,\"vocab\":{");
  write_vocab_members(out, artifacts.vocab);
  // The three braces close vocab, model and the document itself.
  out.write("}}}");
}

void write_unigram_tail(OutputFile& out, const Config& config, const TrainArtifacts& artifacts) {
  out.write("\"decoder\":null,\"model\":{\"type\":\"Unigram\",\"unk_id\":");
  out.write(std::to_string(unk_id_of(artifacts.vocab, config.unk_token)));
  out.write(",\"byte_fallback\":false,\"vocab\":[");
  std::string item;
  for (size_t j = 0; j < artifacts.vocab.size(); ++j) {
    item.clear();
    // A comma goes only before entries after the first. The buffer is reused so each entry costs
    // one write.
    if (j != 0) item += ',';
    item += "[\"";
    item += json_escape(artifacts.vocab[j]);
    item += "\",";
    // Each entry is [token, score]. A position with no score gets kMissingScore, -10, as
    // ["x",-10].
    item += format_score(score_at(artifacts, j));
    item += ']';
    out.write(item);
  }
  out.write("]}}");
}

void write_char_bpe_tail(OutputFile& out, const Config& config, const TrainArtifacts& artifacts) {
  out.write("\"decoder\":null,");
  write_bpe_model_head(out, config.unk_token);
  write_vocab_members(out, artifacts.vocab);
  out.write("},\"merges\":[");
  std::string item;
  for (size_t i = 0; i < artifacts.merges.size(); ++i) {
    const std::string& merge = artifacts.merges[i];
    // The merge splits at the first space, so any later space stays in the right side. A merge
    // with no space gets an empty right side. Example: "a bc" becomes ["a","bc"].
    const size_t space = merge.find(' ');
    const std::string_view left =
        space == std::string::npos ? std::string_view(merge) : std::string_view(merge).substr(0, space);
    const std::string_view right =
        space == std::string::npos ? std::string_view() : std::string_view(merge).substr(space + 1);
    item.clear();
    if (i != 0) item += ',';
    item += "[\"";
    item += json_escape(left);
    item += "\",\"";
    item += json_escape(right);
    item += "\"]";
    out.write(item);
  }
  out.write("]}}");
}

}  // namespace

bool write_whitespace_tokenizer_json(const Config& config, const TrainArtifacts& artifacts,
                                     std::string& err) {
  const std::string& path = config.output_json;
  // Scores are checked before the file is opened, so a refused Unigram run writes nothing.
  if (config.trainer == TrainerKind::unigram) {
    // No JSON reader accepts nan or inf, so such a file would be useless.
    for (size_t j = 0; j < artifacts.vocab.size(); ++j) {
      if (!std::isfinite(score_at(artifacts, j))) {
        err = "non-finite Unigram score at vocabulary position " + std::to_string(j) +
              ", not writing tokenizer.json: " + path;
        return false;
      }
    }
  }
  OutputFile out;
  if (!out.open(path)) {
    err = "failed to write tokenizer.json: " + path + system_reason(errno);
    return false;
  }
  // Only vocabulary entries equal to a special token become added tokens, each with its vocabulary
  // position as id. A special token missing from the vocabulary is not listed.
  const std::vector<std::string> specials = make_special_tokens(config);
  const std::unordered_set<std::string> special_set(specials.begin(), specials.end());
  write_tokenizer_head(out);
  bool first = true;
  for (size_t j = 0; j < artifacts.vocab.size(); ++j) {
    if (special_set.count(artifacts.vocab[j]) == 0) continue;
    write_added_token(out, first, j, artifacts.vocab[j]);
    first = false;
  }
  // The leading ] closes the added-token list written above. The rest of the header is the same
  // for all three layouts.
  out.write(
      "],\"normalizer\":null,\"pre_tokenizer\":{\"type\":\"WhitespaceSplit\"},"
      "\"post_processor\":null,");
  if (config.trainer == TrainerKind::wordpiece) {
    write_wordpiece_tail(out, config, artifacts);
  } else if (config.trainer == TrainerKind::unigram) {
    write_unigram_tail(out, config, artifacts);
  } else {
    write_char_bpe_tail(out, config, artifacts);
  }
  // The writes above are not checked one by one. Their failure shows up here, reported as a flush
  // failure.
  if (!out.commit()) {
    err = "failed to flush tokenizer.json: " + path + system_reason(errno);
    return false;
  }
  return true;
}

namespace {

// The first text the files would hold that is not valid UTF-8, named, or
// "" when all are: of the settings alone, or of the settings and the
// artifacts. Trainers re-encode what they cut from the corpus, so this
// catches only settings or artifacts made elsewhere.
std::string first_invalid_setting_text(const Config& config) {
  // Texts are checked in a fixed order: special tokens by index, then the unknown token, then the
  // WordPiece prefix, which only the WordPiece layout writes.
  for (size_t i = 0; i < config.special_tokens.size(); ++i) {
    if (!is_valid_utf8(config.special_tokens[i])) return "special token " + std::to_string(i);
  }
  if (!is_valid_utf8(config.unk_token)) return "the unknown token";
  if (config.trainer == TrainerKind::wordpiece && !is_valid_utf8(config.wordpiece_continuing_prefix)) {
    return "the WordPiece prefix";
  }
  return "";
}

std::string first_invalid_text(const Config& config, const TrainArtifacts& artifacts) {
  const std::string setting = first_invalid_setting_text(config);
  // Setting texts come first, so the name reported is the earliest bad text among settings,
  // vocabulary and merges.
  if (!setting.empty()) return setting;
  for (size_t j = 0; j < artifacts.vocab.size(); ++j) {
    if (!is_valid_utf8(artifacts.vocab[j])) return "vocabulary position " + std::to_string(j);
  }
  for (size_t j = 0; j < artifacts.merges.size(); ++j) {
    if (!is_valid_utf8(artifacts.merges[j])) return "merge " + std::to_string(j);
  }
  return "";
}

std::string invalid_text_message(const std::string& what, const Config& config) {
  return "invalid UTF-8 in " + what + ", not writing tokenizer.json: " + config.output_json;
}

}  // namespace

bool check_tokenizer_setting_texts(const Config& config, std::string& err) {
  const std::string invalid = first_invalid_setting_text(config);
  if (invalid.empty()) return true;
  err = invalid_text_message(invalid, config);
  return false;
}

bool write_trained_tokenizer(const Config& config, const TrainArtifacts& artifacts,
                             std::string& err) {
  // Validation comes before any write, so invalid text leaves every output file untouched.
  const std::string invalid = first_invalid_text(config, artifacts);
  if (!invalid.empty()) {
    err = invalid_text_message(invalid, config);
    return false;
  }
  // The byte-level writer only returns success or failure, so its message is built here from
  // errno. write_whitespace_tokenizer_json fills err itself.
  if (config.trainer == TrainerKind::byte_bpe) {
    if (!write_tokenizer_json(config.output_json, config, artifacts.vocab, artifacts.merges)) {
      err = "failed to write tokenizer.json: " + config.output_json + system_reason(errno);
      return false;
    }
  } else if (!write_whitespace_tokenizer_json(config, artifacts, err)) {
    return false;
  }
  // What killed writers of a file left beside it goes once the file is whole.
  remove_stale_output_temps(config.output_json, OutputName::user_named);
  if (config.write_vocab) {
    if (!write_vocab_json(config.output_vocab, artifacts.vocab)) {
      err = "failed to write vocab.json: " + config.output_vocab + system_reason(errno);
      return false;
    }
    remove_stale_output_temps(config.output_vocab, OutputName::user_named);
  }
  // merges.txt needs both the setting and merges from a BPE trainer. Without either it is skipped,
  // and the call still succeeds.
  if (config.write_merges && artifacts.has_merges) {
    if (!write_merges_txt(config.output_merges, artifacts.merges)) {
      err = "failed to write merges.txt: " + config.output_merges + system_reason(errno);
      return false;
    }
    remove_stale_output_temps(config.output_merges, OutputName::user_named);
  }
  return true;
}
