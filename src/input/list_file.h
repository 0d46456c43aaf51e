#pragma once
// List files: one input entry per line; blank lines and "#" lines skipped.

#include <string>
#include <vector>

// The entries of a list file's bytes: lines split at LF (one CR before it
// dropped), trimmed of space, tab, LF, VT, FF and CR, empty and "#" lines
// skipped. Entries are taken whole; a byte-order mark stays in the first.
std::vector<std::string> split_list_entries(const std::string& content);

// True for a URL, a path beginning with "/" or a backslash, or a drive path
// (a letter, ":" and "/" or a backslash); every other entry is relative to
// the list's location.
bool is_absolute_list_entry(const std::string& entry);

// What a relative entry of a list fetched from `list_url` is appended to: the
// URL up to and including its last "/" (a query is not cut first), or the
// URL's origin followed by "/" when its path is empty.
std::string list_url_base(const std::string& list_url);
