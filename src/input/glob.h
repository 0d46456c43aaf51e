#pragma once
// Data-file patterns: "*" matches any run of bytes ("/" included), "?" one
// byte; backslashes count as "/" when matching. A pattern with wildcards walks
// the whole tree below its fixed leading folder.

#include <string>
#include <vector>

// A copy of `text` with every backslash turned into "/".
std::string to_forward_slashes(const std::string& text);

// Whole-string match of `text` against `pattern` ("*" and "?" as above, every
// other byte literally, case-sensitive). Neither string is converted.
bool wildcard_match(const std::string& pattern, const std::string& text);

// The existing files that `pattern` names, byte-sorted, into `paths` (emptied
// first). Without wildcards: the pattern itself when anything exists there.
// With wildcards: every regular file (links followed) below the walk root whose
// path matches, as the walk spells it ("./" in front when the pattern has no
// folder part). A missing root gives no paths and true. Fails with "failed to
// list folder: " + folder + " (" + the system's reason + ")" when a folder of
// the walk cannot be opened (too many open files, a permission), and with
// "failed to query path: " + path when an entry's type cannot be read.
bool glob_files(const std::string& pattern, std::vector<std::string>& paths, std::string& err);

// True when glob_files of `pattern` (one with wildcards) would yield the file
// at `path` once it is made: it lies below the walk root (both compared with
// their links resolved) and its path as the walk spells it matches. False for
// a pattern without wildcards, which names its one file by itself.
bool glob_would_find(const std::string& pattern, const std::string& path);

// glob_files of `pattern`; when that finds nothing, the sorted, de-duplicated
// matches of the pattern with each other data suffix in place of its own (or
// appended when it has none), so "train.json" also finds "train.jsonl".
// Fails as glob_files does.
bool expand_data_glob(const std::string& pattern, std::vector<std::string>& paths,
                      std::string& err);
