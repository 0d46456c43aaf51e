#include "tokenize/run_signature.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "input/input_entry.h"

namespace vornix::tokenize {

namespace {

constexpr std::array<const char*, 7> kFieldNames = {
    "tokenizer_fingerprint", "text_field", "min_chars", "max_chars",
    "bos_id",                "eos_id",     "dtype_bytes"};

// Splits a signature into its seven values. The numbers hold no ';', so
// reading the fields from the right end finds the true separators even when
// the path or the text field holds one.
bool split_signature(const std::string& text, std::array<std::string, 7>& values) {
  size_t end = text.size();
  for (size_t i = kFieldNames.size() - 1; i >= 1; --i) {
    const std::string marker = std::string(";") + kFieldNames[i] + "=";
    if (end < marker.size()) return false;
    const size_t pos = text.rfind(marker, end - marker.size());
    if (pos == std::string::npos) return false;
    values[i] = text.substr(pos + marker.size(), end - pos - marker.size());
    end = pos;
  }
  const std::string first = std::string(kFieldNames[0]) + "=";
  if (end < first.size() || text.compare(0, first.size(), first) != 0) return false;
  values[0] = text.substr(first.size(), end - first.size());
  return true;
}

}  // namespace

std::string normalize_path_for_compare(const std::string& path) { return normalize_input_id(path); }

namespace detail {

std::string make_tokenizer_fingerprint(const std::string& tokenizer_path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(tokenizer_path, ec);
  if (ec) return std::string();
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!stat_input_file(tokenizer_path, size, mtime)) return std::string();
  return normalize_path_for_compare(absolute.string()) + "|" + std::to_string(size) + "|" +
         std::to_string(mtime);
}

std::string make_run_signature(const PartSignature& sig) {
  return std::string("tokenizer_fingerprint=") + sig.tokenizer_fingerprint +
         ";text_field=" + sig.text_field + ";min_chars=" + std::to_string(sig.min_chars) +
         ";max_chars=" + std::to_string(sig.max_chars) + ";bos_id=" + std::to_string(sig.bos_id) +
         ";eos_id=" + std::to_string(sig.eos_id) +
         ";dtype_bytes=" + std::to_string(sig.dtype_bytes);
}

std::string describe_signature_change(const std::string& before, const std::string& now) {
  std::array<std::string, 7> old_values;
  std::array<std::string, 7> new_values;
  if (!split_signature(before, old_values) || !split_signature(now, new_values)) {
    return "signature (was \"" + before + "\", now \"" + now + "\")";
  }
  std::string out;
  for (size_t i = 0; i < kFieldNames.size(); ++i) {
    if (old_values[i] == new_values[i]) continue;
    if (!out.empty()) out += ", ";
    out += std::string(kFieldNames[i]) + " (was \"" + old_values[i] + "\", now \"" +
           new_values[i] + "\")";
  }
  return out;
}

}  // namespace detail
}  // namespace vornix::tokenize
