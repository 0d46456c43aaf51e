#include "input/list_file.h"

#include <cctype>

#include "input/http_url.h"
#include "input/input_entry.h"

namespace {

bool is_list_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> split_list_entries(const std::string& content) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const size_t next = end == std::string::npos ? content.size() : end + 1;
    if (end == std::string::npos) end = content.size();
    size_t first = start;
    size_t last = end;
    while (first < last && is_list_space(content[first])) ++first;
    while (last > first && is_list_space(content[last - 1])) --last;
    if (first < last && content[first] != '#') entries.push_back(content.substr(first, last - first));
    start = next;
  }
  return entries;
}

bool is_absolute_list_entry(const std::string& entry) {
  if (has_url_scheme(entry)) return true;
  if (!entry.empty() && (entry[0] == '/' || entry[0] == '\\')) return true;
  return entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) &&
         entry[1] == ':' && (entry[2] == '/' || entry[2] == '\\');
}

std::string list_url_base(const std::string& list_url) {
  const std::string origin = url_origin(list_url);
  const size_t slash = list_url.rfind('/');
  if (origin.empty()) return slash == std::string::npos ? list_url : list_url.substr(0, slash + 1);
  // A "/" inside "scheme://" would put the entry in the host's place.
  if (slash == std::string::npos || slash < origin.size()) return origin + "/";
  return list_url.substr(0, slash + 1);
}
