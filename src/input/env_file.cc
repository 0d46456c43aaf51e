/*
 * Reads KEY=VALUE settings files line by line into the values, the line each value came from, and
 * warnings for lines this format reads differently from a shell. read_env_settings trims each line
 * and splits it at the first "=". It asks line_fault for a warning, then stores the value with one
 * pair of enclosing quotes removed. read_env_file keeps only the values. A warning never keeps a
 * line holding "=" from being stored.
 */
#include "input/env_file.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kWhitespace = " \t\n\v\f\r";

bool opens_quote(const std::string& value) {
  return !value.empty() && (value.front() == '"' || value.front() == '\'');
}

bool quoted(const std::string& value) {
  return value.size() >= 2 && opens_quote(value) && value.back() == value.front();
}

std::string strip_matching_quotes(const std::string& value) {
  return quoted(value) ? value.substr(1, value.size() - 2) : value;
}

bool holds_blank(const std::string& text) {
  return text.find_first_of(kWhitespace) != std::string::npos;
}

// A blank then "#": a shell would end the value there, this format does not.
bool holds_inline_comment(const std::string& value) {
  return value.find(" #") != std::string::npos || value.find("\t#") != std::string::npos;
}

// What a warning says of the line (trimmed) with its key and raw value, or
// "" for a line read as written.
std::string line_fault(const std::string& line, size_t eq, const std::string& key,
                       const std::string& value) {
  if (eq == std::string::npos) return "\"" + line + "\" is not KEY=VALUE and is ignored";
  if (key.empty()) return "\"" + line + "\" has no key before \"=\", so no setting reads it";
  // "export" counts only when a blank follows it, so "exportX" is left to the next checks, while
  // "export FOO" gets advice to write FOO=value.
  if (key.rfind("export", 0) == 0 && key.size() > 6 && holds_blank(key.substr(6, 1))) {
    const std::string bare = trim_copy(key.substr(6));
    return "\"" + line + "\" sets the key \"" + key + "\", which no setting reads: write " + bare +
           "=" + value + " without \"export\"";
  }
  if (holds_blank(key)) return "the key \"" + key + "\" holds a blank, so no setting reads it";
  // A lone quote counts as unclosed, since quoted needs two bytes: the value " is warned about and
  // stored as ".
  if (opens_quote(value) && !quoted(value)) {
    return "the value of " + key + " opens a quote it does not close and is read as written: " + value;
  }
  // A quoted value like "a #b" gets no warning, as its quotes show the "#" belongs to it.
  if (!quoted(value) && holds_inline_comment(value)) {
    return "the value of " + key + " is read whole, \"#\" and all (there are no comments after a "
           "value): " + value;
  }
  return "";
}

}  // namespace

bool env_file_opens(const std::string& path) {
  std::error_code ec;
  // Opening a folder as a stream can succeed, hence the separate folder check; an error from
  // is_directory reads as not a folder.
  return std::ifstream(path) && !std::filesystem::is_directory(path, ec);
}

std::string trim_copy(const std::string& text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

EnvFile read_env_settings(const std::string& path) {
  EnvFile file;
  file.path = path;
  std::ifstream in(path);
  if (!in) return file;
  std::string raw;
  uint64_t number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Only a byte-order mark on the first line is dropped; one on a later line stays in its key.
    if (number == 1 && raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = trim_copy(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    std::string key;
    std::string value;
    if (eq != std::string::npos) {
      key = trim_copy(line.substr(0, eq));
      value = trim_copy(line.substr(eq + 1));
    }
    const std::string fault = line_fault(line, eq, key, value);
    if (!fault.empty()) {
      file.warnings.push_back({number, path + ":" + std::to_string(number) + ": " + fault});
    }
    // An empty key is still stored, under ""; a repeated key overwrites both its value and its
    // line.
    if (eq == std::string::npos) continue;
    file.values[key] = strip_matching_quotes(value);
    file.lines[key] = number;
  }
  return file;
}

std::unordered_map<std::string, std::string> read_env_file(const std::string& path) {
  return read_env_settings(path).values;
}

std::string env_value_place(const EnvFile& file, const std::string& key) {
  const auto it = file.lines.find(key);
  return it == file.lines.end() ? file.path : file.path + ":" + std::to_string(it->second);
}
