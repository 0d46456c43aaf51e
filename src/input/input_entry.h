#pragma once
// Kinds of input entries (web URL, file URL, path) and their local meaning.
// Prefixes are compared without regard to case.

#include <cstdint>
#include <string>

// Begins with "file://".
bool is_file_url(const std::string& entry);
// Begins with "http://" or "https://".
bool is_remote_http_url(const std::string& entry);
// Begins with "file://", "http://" or "https://".
bool has_url_scheme(const std::string& entry);

// The local path a file URL names: the prefix dropped, a "localhost" host
// dropped, the "/" before a drive letter ("/C:/d") dropped, then "%XX" decoded
// to its byte and "+" to a space (a "%" without two hex digits stays). Any
// other host stays as the first part of the path; see file_url_host_is_local.
std::string file_url_to_path(const std::string& url);

// True when a file URL's host is empty or "localhost" (any case), the only
// hosts that name this machine.
bool file_url_host_is_local(const std::string& url);

// The identity of an entry used to drop duplicates and to match completion
// records: file URLs become their path, then every backslash becomes "/".
// Nothing else is normalised.
std::string normalize_input_id(const std::string& entry);

// Size in bytes and last-write time (ticks of the file-system clock) of the
// regular file at `path`, links followed. False for a missing path, a folder
// or anything else that is not a regular file; the outputs mean nothing then.
bool stat_input_file(const std::string& path, uint64_t& size, int64_t& mtime);
// The same for the entry `name` of the folder open as `dir_fd`, with the
// same ticks.
bool stat_input_file_at(int dir_fd, const std::string& name, uint64_t& size, int64_t& mtime);

// " (\"~\" is not expanded to the home folder here: write the folder's path
// out)" when `path` begins with "~" and names nothing: a quoted "~/..."
// reaches the job as written, since only the shell expands it. Else "".
std::string unexpanded_home_note(const std::string& path);
