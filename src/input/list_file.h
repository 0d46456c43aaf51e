#pragma once
// List files: one input entry per line; blank lines and "#" lines skipped.

#include <cstdint>
#include <string>
#include <vector>

// The most bytes a local list file may hold: far beyond any list of inputs,
// and a bound that stops a device such as /dev/zero from being read until
// memory runs out.
inline constexpr uint64_t kMostListFileBytes = uint64_t{64} << 20;

// The bytes of the local list file `path` into `content`. It must be a
// regular file (a FIFO would block the job, a device need never end) of at
// most kMostListFileBytes; else false with "failed to open list file: " +
// `shown` + " (" + the reason + ")" in `err`, or "failed to read list
// file: ..." when a read fails. A NUL byte, which no path holds, fails
// with "failed to read list file: " + `shown` + " (NUL byte on line N)".
bool read_list_file(const std::string& path, const std::string& shown, std::string& content,
                    std::string& err);

// The body of the web list `url` into `content`, held to the same bound and
// rules while it is received: the transfer is cut once the body passes
// kMostListFileBytes, with "failed to open list file: " + the URL (without
// "user:password@") + " (larger than 64 MiB)", and a NUL byte fails as in
// read_list_file. A failed transfer fails as http_get_streamed does.
// `content` is left empty on failure.
bool fetch_list_file(const std::string& url, std::string& content, std::string& err);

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
