/*
 * Builds meta.json as text line by line. Every key line ends in a comma, and the closing "layout"
 * object ends without one, so the object stays valid JSON. The text is written through OutputFile,
 * by path or relative to a held output folder, and stale temporaries are removed after a
 * successful commit. read_meta_json_shards parses the file back into the shard list and
 * total_tokens, failing as a whole on any malformed part. remove_stale_meta_json unlinks an old
 * file and syncs its folder.
 */
#include "tokenize/meta_json.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/number_text.h"
#include "input/http_url.h"
#include "tokenize/fd_io.h"
#include "tokenize/output_layout.h"
#include "tokenizer/file_write.h"
#include "tokenizer/json_value.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  out += json_escape(text);
  out += '"';
  return out;
}

std::string key_line(const char* key, const std::string& value) {
  return std::string("  \"") + key + "\": " + value + ",\n";
}

// An array: the key's line ends in "[", one element a line, then "  ],".
std::string array_lines(const char* key, const std::vector<std::string>& elements) {
  std::string out = std::string("  \"") + key + "\": [\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    // Every element except the last ends in a comma. An empty list gives "[" followed directly by
    // "  ],".
    out += "    " + elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
  }
  return out + "  ],\n";
}

}  // namespace

namespace detail {

std::string now_string() {
  const std::time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(
          std::chrono::system_clock::now()));
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns the number of characters written, used as the string length. It returns 0
  // when the text does not fit the buffer.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace detail

bool write_meta_json(const std::string& meta_path, const Args& settings,
                     const std::string& data_glob, const std::string& data_list,
                     const std::vector<std::string>& input_ids, uint64_t vocab_size,
                     const std::string& dtype_name, int64_t eos_id, int64_t bos_id,
                     uint64_t num_docs, uint64_t num_skipped, uint64_t total_tokens,
                     const std::vector<ShardInfo>& shards, uint64_t reused_files,
                     std::string& err, int out_dir_fd) {
  // The EOS fields and the "eos_token" doc boundary appear only when EOS is on and the tokenizer
  // gave an id, -1 meaning none.
  const bool eos = settings.add_eos && eos_id != -1;
  const bool bos = !settings.bos_token.empty();

  std::vector<std::string> inputs;
  inputs.reserve(input_ids.size());
  // Input ids, the glob and the list are written with URL credentials removed.
  for (const std::string& id : input_ids) inputs.push_back(quoted(redact_url_userinfo(id)));
  std::vector<std::string> shard_objects;
  shard_objects.reserve(shards.size());
  for (const ShardInfo& s : shards) {
    shard_objects.push_back("{\"file\": " + quoted(s.file) +
                            ", \"num_tokens\": " + std::to_string(s.num_tokens) + "}");
  }

  std::string text = "{\n";
  text += key_line("created_at", quoted(detail::now_string()));
  text += key_line("tokenizer_path", quoted(settings.tokenizer_path));
  text += key_line("text_field", quoted(settings.text_field));
  text += key_line("data_glob", quoted(redact_url_userinfo(data_glob)));
  text += key_line("data_list", data_list.empty() ? "null" : quoted(redact_url_userinfo(data_list)));
  text += key_line("num_input_files", std::to_string(input_ids.size()));
  text += array_lines("input_files", inputs);
  text += key_line("vocab_size", std::to_string(vocab_size));
  text += key_line("dtype", "\"" + dtype_name + "\"");
  text += key_line("add_eos", settings.add_eos ? "true" : "false");
  text += key_line("eos_token", eos ? quoted(settings.eos_token) : "null");
  text += key_line("eos_id", eos ? std::to_string(eos_id) : "null");
  text += key_line("bos_token", bos ? quoted(settings.bos_token) : "null");
  text += key_line("bos_id", bos ? std::to_string(bos_id) : "null");
  text += key_line("max_tokens_per_shard", std::to_string(settings.max_tokens_per_shard));
  text += key_line("max_memory_mb", std::to_string(settings.max_memory_mb));
  text += key_line("num_docs", std::to_string(num_docs));
  text += key_line("num_skipped", std::to_string(num_skipped));
  text += key_line("total_tokens", std::to_string(total_tokens));
  text += array_lines("shards", shard_objects);
  text += key_line("num_reused_files", std::to_string(reused_files));
  // The layout object is the last member, so it ends with "\n" instead of ",\n".
  text += std::string("  \"layout\": {\"shards\": ") + quoted(kShardFolder) +
          ", \"completed\": " + quoted(completed_list_relative()) +
          ", \"document_stream\": \"concatenated\", \"doc_boundary\": " +
          (eos ? "\"eos_token\"" : "\"none\"") + "}\n";
  text += "}\n";

  // Only the file name is needed when writing relative to out_dir_fd.
  const std::string name = std::filesystem::path(meta_path).filename().string();
  OutputFile out;
  if (!(out_dir_fd == AT_FDCWD ? out.open(meta_path, OutputName::job_owned)
                               : out.open_in(out_dir_fd, name))) {
    err = "failed to write meta.json: " + meta_path + system_reason(errno);
    return false;
  }
  out.write(text);
  if (!out.commit()) {
    err = "failed to flush meta.json: " + meta_path + system_reason(errno);
    return false;
  }
  if (out_dir_fd == AT_FDCWD) {
    // Leftover temporaries are removed only after the commit succeeded.
    remove_stale_output_temps(meta_path, OutputName::job_owned);
  } else {
    remove_stale_output_temps_in(out_dir_fd, name);
  }
  return true;
}

bool read_meta_json_shards(const std::string& meta_path, std::vector<ShardInfo>& shards,
                           uint64_t& total_tokens, std::string& err) {
  shards.clear();
  const auto number = [](const JsonValue* v, uint64_t& out) {
    // A field counts only if it is a JSON number whose text parses as an unsigned 64-bit value.
    return v != nullptr && v->kind == JsonValue::Kind::Number && parse_u64_arg(v->text, out);
  };
  std::ifstream in(meta_path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JsonValue meta;
  size_t pos = 0;
  // A file that cannot be opened gives empty text, which then fails the parse.
  bool ok = in.is_open() && detail::json_read_value(text, pos, meta) && meta.is_object() &&
            number(meta.find("total_tokens"), total_tokens);
  const JsonValue* list = ok ? meta.find("shards") : nullptr;
  ok = list != nullptr && list->kind == JsonValue::Kind::Array;
  // The loop stops at the first entry without a string "file" or a valid "num_tokens".
  for (size_t i = 0; ok && i < list->items.size(); ++i) {
    const JsonValue* file = list->items[i].find("file");
    ShardInfo info;
    ok = file != nullptr && file->is_string() &&
         number(list->items[i].find("num_tokens"), info.num_tokens);
    if (ok) {
      info.file = file->text;
      shards.push_back(std::move(info));
    }
  }
  // Entries already collected are dropped, so on failure the caller gets an empty list along with
  // the message.
  if (!ok) {
    shards.clear();
    err = "meta.json cannot be read as a description of the shards: " + meta_path;
  }
  return ok;
}

bool remove_stale_meta_json(const std::string& meta_path, std::string& err) {
  if (::unlink(meta_path.c_str()) != 0) {
    // A meta.json that is already absent counts as removed.
    if (errno == ENOENT) return true;
    err = "failed to remove stale meta.json: " + meta_path + system_reason(errno);
    return false;
  }
  // The parent folder is then passed to sync_folder. A failure there is reported with the same
  // message as a failed unlink.
  if (!detail::sync_folder(std::filesystem::path(meta_path).parent_path().string())) {
    err = "failed to remove stale meta.json: " + meta_path + system_reason(errno);
    return false;
  }
  return true;
}

}  // namespace vornix::tokenize
