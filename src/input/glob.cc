/*
 * Expands data-file patterns into sorted lists of existing files, and predicts whether a pattern
 * would pick up a file not yet made. glob_files uses walk_plan to split a pattern, at the last "/"
 * before its first wildcard, into a walk root and a match pattern. It walks the root with
 * walk_and_match, filtering entries through wildcard_match. glob_would_find builds the same plan
 * and spells a would-be path as the walk would. expand_data_glob retries an empty result with the
 * other data suffixes.
 */
#include "input/glob.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Suffixes tried by the fallback, in this order.
const std::array<std::string_view, 8>& data_suffixes() {
  static const std::array<std::string_view, 8> table = {
      ".json.gz", ".jsonl.gz", ".json.xz", ".jsonl.xz", ".json", ".jsonl", ".ndjson", ".parquet"};
  return table;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Walks `root` and appends every regular file whose path matches `match`.
bool walk_and_match(const fs::path& root, const std::string& match,
                    std::vector<std::string>& paths, std::string& err) {
  std::error_code ec;
  // With no options, links to folders are listed but not descended into; entry.status below
  // follows them, so a link to a file is matched like a file.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    err = "failed to list folder: " + root.string() + " (" + ec.message() + ")";
    return false;
  }
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    const fs::file_status st = entry.status(ec);
    // A dangling link has a known not-found status and is skipped; only a status that could not be
    // read fails the walk.
    if (!fs::status_known(st)) {
      err = "failed to query path: " + entry.path().string();
      return false;
    }
    if (fs::is_regular_file(st)) {
      std::string found = entry.path().string();
      // The slash-converted spelling is matched, but the path is stored as the walk spelled it.
      if (wildcard_match(match, to_forward_slashes(found))) paths.push_back(std::move(found));
    }
    // Entering a folder happens inside increment, so a folder that cannot be
    // opened shows up there; it is the current entry when that is a folder.
    const bool entering = fs::is_directory(st) && !entry.is_symlink(ec);
    const fs::path current = entry.path();
    it.increment(ec);
    if (ec) {
      err = "failed to list folder: " + (entering ? current : current.parent_path()).string() +
            " (" + ec.message() + ")";
      return false;
    }
  }
  return true;
}

// The folder a pattern with a wildcard at `wild` walks, and the pattern its
// paths are matched against (they begin with "./" when it has no folder).
void walk_plan(const std::string& pattern, const std::string& compare, size_t wild,
               std::string& root, std::string& match) {
  const size_t slash = compare.rfind('/', wild);
  if (slash == std::string::npos) {
    root = ".";
    match = "./" + compare;
  } else {
    root = pattern.substr(0, slash);
    match = compare;
  }
}

}  // namespace

std::string to_forward_slashes(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool wildcard_match(const std::string& pattern, const std::string& text) {
  // Greedy matching with one backtrack point at the last "*". For "a*b" against "axb", the star
  // first takes nothing and "b" fails on "x"; the retry with mark 2 lets the star take "x" and "b"
  // match.
  size_t p = 0, t = 0;
  size_t star = std::string::npos, mark = 0;
  while (t < text.size()) {
    // "*" is tested first, so a "*" in a file name cannot swallow the
    // pattern's star and lose its backtrack point.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool glob_files(const std::string& pattern, std::vector<std::string>& paths, std::string& err) {
  paths.clear();
  const std::string compare = to_forward_slashes(pattern);
  const size_t wild = compare.find_first_of("*?");
  std::error_code ec;
  if (wild == std::string::npos) {
    if (pattern.empty()) return true;
    // Any existing thing counts, a folder included; status follows links, so a dangling link is
    // not returned.
    const fs::file_status st = fs::status(pattern, ec);
    if (!fs::status_known(st)) {
      err = "failed to query path: " + pattern;
      return false;
    }
    if (fs::exists(st)) paths.push_back(pattern);
    return true;
  }

  std::string root, match;
  walk_plan(pattern, compare, wild, root, match);
  if (root.empty()) return true;
  const fs::file_status st = fs::status(root, ec);
  if (!fs::status_known(st)) {
    err = "failed to query path: " + root;
    return false;
  }
  // A root that is missing or is not a folder yields no paths and success.
  if (!fs::is_directory(st)) return true;
  if (!walk_and_match(root, match, paths, err)) {
    paths.clear();
    return false;
  }
  // Directory iteration order is unspecified, so sorting makes the result repeatable.
  std::sort(paths.begin(), paths.end());
  return true;
}

bool glob_would_find(const std::string& pattern, const std::string& path) {
  const std::string compare = to_forward_slashes(pattern);
  const size_t wild = compare.find_first_of("*?");
  if (wild == std::string::npos) return false;
  std::string root, match;
  walk_plan(pattern, compare, wild, root, match);
  if (root.empty()) return false;
  auto real = [](const std::string& p, fs::path& out) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    // weakly_canonical resolves links in the part that exists, so a file not made yet still gets a
    // comparable path.
    if (!ec) out = fs::weakly_canonical(absolute, ec);
    return !ec;
  };
  fs::path from, to;
  if (!real(root, from) || !real(path, to)) return false;
  // The walk reaches the file through real folders below its root, and
  // spells it from the root as the pattern gave it.
  const auto [in_root, below] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  if (in_root != from.end() || below == to.end()) return false;
  fs::path found = root;
  for (auto part = below; part != to.end(); ++part) found /= *part;
  return wildcard_match(match, to_forward_slashes(found.string()));
}

bool expand_data_glob(const std::string& pattern, std::vector<std::string>& paths,
                      std::string& err) {
  if (!glob_files(pattern, paths, err)) return false;
  if (!paths.empty()) return true;

  const std::string compare = to_forward_slashes(pattern);
  std::vector<std::string> candidates;
  const auto& table = data_suffixes();
  // For "train.json" the own suffix is ".json", base is "train" and the seven other suffixes are
  // tried; a pattern with none of them gets all eight appended.
  const auto own = std::find_if(table.begin(), table.end(),
                                [&](std::string_view s) { return ends_with(compare, s); });
  const std::string base =
      own == table.end() ? pattern : pattern.substr(0, pattern.size() - own->size());
  for (auto s = table.begin(); s != table.end(); ++s) {
    if (s != own) candidates.push_back(base + std::string(*s));
  }

  std::unordered_set<std::string> seen;
  std::vector<std::string> found;
  for (const std::string& candidate : candidates) {
    // glob_files empties found on each call, so the strings moved out below are never seen again.
    if (!glob_files(candidate, found, err)) {
      paths.clear();
      return false;
    }
    for (std::string& path : found) {
      if (seen.insert(to_forward_slashes(path)).second) paths.push_back(std::move(path));
    }
  }
  std::sort(paths.begin(), paths.end());
  return true;
}
