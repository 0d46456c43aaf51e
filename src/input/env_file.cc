#include "input/env_file.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kWhitespace = " \t\n\v\f\r";

std::string strip_matching_quotes(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

bool env_file_opens(const std::string& path) {
  std::error_code ec;
  return std::ifstream(path) && !std::filesystem::is_directory(path, ec);
}

std::string trim_copy(const std::string& text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::unordered_map<std::string, std::string> read_env_file(const std::string& path) {
  std::unordered_map<std::string, std::string> settings;
  std::ifstream in(path);
  if (!in) return settings;
  std::string raw;
  bool first_line = true;
  while (std::getline(in, raw)) {
    if (first_line && raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    first_line = false;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = trim_copy(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    settings[trim_copy(line.substr(0, eq))] = strip_matching_quotes(trim_copy(line.substr(eq + 1)));
  }
  return settings;
}
