#include "tokenizer/tokenizer_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tokenizer/json_scan.h"
#include "tokenizer/json_value.h"
#include "tokenizer/pipeline_json.h"
#include "tokenizer/tokenizer_json_added_tokens.h"
#include "tokenizer/tokenizer_json_judge.h"
#include "tokenizer/tokenizer_json_model.h"
#include "tokenizer/tokenizer_json_refusal.h"

namespace vornix::tokenize {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

bool read_tokenizer_file(const std::string& path, std::string& content, std::string& err) {
  content.clear();
  // Opened without blocking, so that a named pipe with no writer returns at
  // once and is then refused by its type.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = "failed to read tokenizer file: " + path;
    return false;
  }
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = "failed to read tokenizer file: " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = "tokenizer file is not a regular file: " + path;
    return false;
  }
  const auto too_large = [&] {
    content.clear();
    err = "tokenizer file is larger than 1 GiB: " + path;
    return false;
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxTokenizerFileBytes) return too_large();
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A read error midway (an I/O fault) must not pass as a short file.
      content.clear();
      err = "failed to read tokenizer file: " + path;
      return false;
    }
    if (got == 0) return true;
    // The file may have grown since fstat.
    if (content.size() + static_cast<size_t>(got) > kMaxTokenizerFileBytes) return too_large();
    content.append(buffer, static_cast<size_t>(got));
  }
}

std::string read_file_all(const std::string& path) {
  std::string content;
  std::string err;
  read_tokenizer_file(path, content, err);
  return content;
}

namespace detail {

namespace {

// A section that is null (or absent) or an object, as the library reads
// "decoder", "truncation" and "padding", read whole into `out`.
bool read_object_or_null(std::string_view text, size_t& pos, const std::string& key, JsonValue& out,
                         TokenizerData& data) {
  if (!json_read_value(text, pos, out)) return false;
  if (out.is_null() || out.is_object()) return true;
  data.error = "\"" + key + "\" must be an object or null";
  return false;
}

bool parse_content(const std::string& content, TokenizerData& data) {
  const std::string_view text(content);
  size_t pos = 0;
  skip_space(text, pos);
  if (!at(text, pos, '{')) return explain_refusal(text, pos, data);
  bool has_model = false;
  ModelOptions model_options;
  std::vector<AddedTokenEntry> added_entries;
  // An absent section is read as null, as the library reads it.
  JsonValue normalizer;
  JsonValue pre_tokenizer;
  JsonValue post_processor;
  JsonValue decoder;
  // The library reads no other top-level key; the first is named once the
  // text is known to be whole.
  std::string unknown_key;
  bool has_unknown_key = false;
  const bool ok = read_object(text, pos, [&](const std::string& key) {
    if (key == "model") {
      has_model = true;
      return read_model(text, pos, data, model_options);
    }
    if (key == "added_tokens") {
      if (!at(text, pos, '[')) return refuse_member(text, pos, "\"added_tokens\" must be a list", data);
      size_t position = 0;
      return read_array(text, pos, [&] {
        const size_t here = position++;
        if (at(text, pos, '{')) return read_added_token(text, pos, here, data, added_entries);
        return json_skip_value(text, pos);
      });
    }
    if (key == "version") {
      JsonValue version;
      if (!json_read_value(text, pos, version)) return false;
      if (version.is_string() && version.text == "1.0") return true;
      data.error = version.is_string() ? "unknown version " + describe_json(version) + " (only \"1.0\" is read)"
                                       : "version " + describe_json(version) + " is not a string (only \"1.0\" is read)";
      return false;
    }
    if (key == "truncation" || key == "padding") {
      JsonValue section;
      if (!read_object_or_null(text, pos, key, section, data)) return false;
      std::vector<std::string>& unapplied = data.unapplied_sections;
      if (!section.is_null() && std::find(unapplied.begin(), unapplied.end(), key) == unapplied.end()) {
        unapplied.push_back(key);
      }
      return true;
    }
    if (key == "normalizer") return json_read_value(text, pos, normalizer);
    if (key == "pre_tokenizer") return json_read_value(text, pos, pre_tokenizer);
    if (key == "post_processor") return json_read_value(text, pos, post_processor);
    if (key == "decoder") return read_object_or_null(text, pos, key, decoder, data);
    if (!has_unknown_key) unknown_key = key;
    has_unknown_key = true;
    return json_skip_value(text, pos);
  });
  if (!ok) return explain_refusal(text, pos, data);
  skip_space(text, pos);
  if (pos < text.size()) {
    data.error = "text after the closing brace at byte " + std::to_string(pos);
    return false;
  }
  const size_t invalid = first_invalid_utf8(text);
  if (invalid < text.size()) {
    data.error = "not valid UTF-8 at byte " + std::to_string(invalid);
    return false;
  }
  if (has_unknown_key) {
    data.error = "unknown top-level key \"" + unknown_key + "\"";
    return false;
  }
  if (!has_model) {
    data.error = "file without \"model\"";
    return false;
  }
  if (!judge_model_fields(model_options, data)) return false;
  // A BPE model with a subword prefix joins its merges otherwise; it is
  // refused below in any case.
  const bool prefixed = model_options.has_prefix && !model_options.prefix.empty();
  if (data.model_kind == ModelKind::BPE && !prefixed && !check_merge_tokens(data)) return false;
  std::unordered_map<uint32_t, const std::string*> model_ids;
  if (!map_model_ids(data, model_ids)) return false;
  const uint64_t model_size = data.unigram_vocab.empty() ? data.vocab.size() : data.unigram_vocab.size();
  std::unordered_map<std::string, AddedTokenFlags> added_flags;
  if (!number_added_tokens(added_entries, model_size, model_ids, data, added_flags)) return false;
  for (const auto& [token, id] : data.added_tokens) {
    if (data.vocab.count(token) == 0) data.added_only_tokens.insert(token);
  }
  for (const auto& [token, id] : data.added_tokens) data.vocab.insert_or_assign(token, id);
  if (data.vocab.empty()) {
    data.error = "no tokens in the model vocab or added_tokens";
    return false;
  }

  std::string unsupported;
  PreTokenizerPlan plan;
  if (!plan_normalizer(normalizer, data.normalizer_steps, unsupported) ||
      !plan_pre_tokenizer(pre_tokenizer, plan, unsupported) ||
      !check_post_processor(post_processor, unsupported)) {
    return refuse(data, std::move(unsupported));
  }
  data.has_pre_tokenizer_steps = true;
  data.pre_tokenizer_steps = std::move(plan.steps);
  data.pre_tokenizer_kind = plan.byte_level ? PreTokenizerKind::ByteLevel : PreTokenizerKind::Whitespace;
  data.byte_level_without_use_regex = plan.byte_level_without_use_regex;
  // The library refuses such a decoder or guesses it from the fields;
  // which it would take is not said.
  if (decoder.is_object() && decoder.find("type") == nullptr) return refuse(data, "decoder without \"type\"");
  data.has_decoder_plan = true;
  plan_decoder(decoder, data.decoder);
  data.own_form = in_own_form(model_options, data.decoder, data.model_kind);
  return judge_model(model_options, data) && judge_added_tokens(added_flags, data) &&
         judge_model_tables(model_options, data);
}

}  // namespace

bool parse_tokenizer_json_content(const std::string& content, TokenizerData& data) {
  if (parse_content(content, data)) return true;
  // A message shows the bytes of a text that is no UTF-8 (a lone surrogate
  // escape) as \xHH, so that it can be shown whole.
  data.error = show_invalid_bytes(data.error);
  return false;
}

}  // namespace detail
}  // namespace vornix::tokenize
