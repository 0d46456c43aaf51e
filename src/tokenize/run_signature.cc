/*
 * Builds, splits and compares the run signature text that heads the completion list.
 * make_run_signature joins seven named fields with ';', and split_signature takes them apart again
 * for same_run_signature and describe_signature_change. Both of those compare fields 1 to 6 as
 * text. They hand the first field, the tokenizer fingerprint, to same_tokenizer_file, which also
 * accepts two path spellings when size and mtime match and the filesystem reports one file.
 */
#include "tokenize/run_signature.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "input/input_entry.h"

namespace vornix::tokenize {

namespace {

// The order here must be the order make_run_signature writes, since split_signature finds each
// marker by its index; index 0 is the fingerprint, compared by file rather than by text.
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
    // Keeps end - marker.size() from wrapping below zero on a short text.
    if (end < marker.size()) return false;
    // Searching from end - marker.size() finds the last marker that ends at or before end, so each
    // value runs up to the previous marker's start; for "...;eos_id=2;dtype_bytes=2" the first
    // pass gives values[6] = "2" and end moves to the ';' before "dtype_bytes".
    const size_t pos = text.rfind(marker, end - marker.size());
    if (pos == std::string::npos) return false;
    values[i] = text.substr(pos + marker.size(), end - pos - marker.size());
    end = pos;
  }
  const std::string first = std::string(kFieldNames[0]) + "=";
  // After the loop end sits on the ';' before "text_field", so the fingerprint is whatever lies
  // between the leading name and that point.
  if (end < first.size() || text.compare(0, first.size(), first) != 0) return false;
  values[0] = text.substr(first.size(), end - first.size());
  return true;
}

// "<path>|<size>|<mtime>" into its three parts; the numbers hold no '|'.
bool split_fingerprint(const std::string& fingerprint, std::string& path, std::string& size_time) {
  const size_t time_bar = fingerprint.rfind('|');
  // time_bar 0 is refused so that time_bar - 1 below cannot wrap.
  if (time_bar == std::string::npos || time_bar == 0) return false;
  const size_t size_bar = fingerprint.rfind('|', time_bar - 1);
  if (size_bar == std::string::npos) return false;
  path = fingerprint.substr(0, size_bar);
  // size_time keeps its leading '|': "/a/b|12|34" gives path "/a/b" and size_time "|12|34"; a '|'
  // inside the path stays in the path.
  size_time = fingerprint.substr(size_bar);
  return true;
}

}  // namespace

std::string normalize_path_for_compare(const std::string& path) { return normalize_input_id(path); }

namespace detail {

std::string make_tokenizer_fingerprint(const std::string& tokenizer_path) {
  std::error_code ec;
  // canonical fails when the file does not exist, and the empty result makes the job refuse to
  // start.
  const std::filesystem::path resolved = std::filesystem::canonical(tokenizer_path, ec);
  if (ec) return std::string();
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!stat_input_file(resolved.string(), size, mtime)) return std::string();
  return normalize_path_for_compare(resolved.string()) + "|" + std::to_string(size) + "|" +
         std::to_string(mtime);
}

bool same_tokenizer_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::string path_a, path_b, size_time_a, size_time_b;
  // Size and mtime must match as text before the disk is asked; a fingerprint that does not split
  // never matches another text.
  if (!split_fingerprint(a, path_a, size_time_a) || !split_fingerprint(b, path_b, size_time_b) ||
      size_time_a != size_time_b) {
    return false;
  }
  std::error_code ec;
  // equivalent sets ec when either path no longer exists, which counts as not the same file.
  return std::filesystem::equivalent(path_a, path_b, ec) && !ec;
}

bool same_run_signature(const std::string& stored, const std::string& now) {
  if (stored == now) return true;
  std::array<std::string, 7> stored_values;
  std::array<std::string, 7> now_values;
  // The texts were not equal above, so one that is not a signature cannot match.
  if (!split_signature(stored, stored_values) || !split_signature(now, now_values)) return false;
  for (size_t i = 1; i < kFieldNames.size(); ++i) {
    if (stored_values[i] != now_values[i]) return false;
  }
  // Checked last because, unlike the plain field compares, it may touch the disk.
  return same_tokenizer_file(stored_values[0], now_values[0]);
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
    // Either text failing to split shows both whole rather than per field.
    return "signature (was \"" + before + "\", now \"" + now + "\")";
  }
  std::string out;
  for (size_t i = 0; i < kFieldNames.size(); ++i) {
    if (old_values[i] == new_values[i]) continue;
    // Fingerprints that differ as text but name one file are not reported, matching
    // same_run_signature; when nothing differs in this sense the result is empty.
    if (i == 0 && same_tokenizer_file(old_values[0], new_values[0])) continue;
    if (!out.empty()) out += ", ";
    out += std::string(kFieldNames[i]) + " (was \"" + old_values[i] + "\", now \"" +
           new_values[i] + "\")";
  }
  return out;
}

}  // namespace detail
}  // namespace vornix::tokenize
