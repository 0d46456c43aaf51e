#pragma once
// The download cache of web inputs: one file per input, named "remote_" + the
// hexadecimal hash of the input's key + a data suffix taken from its URL, and
// filled only through a temporary file that is renamed into place once the
// download is complete, so a file under a cache name is always whole.

#include <cstdint>
#include <string>

// 64-bit MurmurHash64A of `bytes` with the seed 0xc70f6907.
uint64_t murmur_hash64a(const std::string& bytes);

// The cache suffix of a URL's last path name (query and fragment cut off): the
// first known data suffix it ends with (compared in lower case, given in lower
// case), else its own text from its last "." on, else ".bin".
std::string remote_cache_suffix(const std::string& url);

// "remote_" + murmur_hash64a(key) in lower-case hex without leading zeros + suffix.
std::string remote_cache_file_name(const std::string& key, const std::string& suffix);

// True when `name` is a cache file name as remote_cache_file_name makes it (a
// hash of 1 to 16 hex digits, then "." and a suffix without "/"); then `hash`
// and `suffix` hold its parts. Temporary download files are not cache names.
bool parse_remote_cache_file_name(const std::string& name, uint64_t& hash, std::string& suffix);

// The download cache of calls that have no output folder of their own:
// "vornix_cpp-" + this process's user id + "/remote_inputs" inside the
// system's temporary folder (as the standard library finds it), one folder
// per user. Fails with the library's message when there is no temporary
// folder. Creates nothing: resolve_input_sources_private does, when it meets
// a web input.
bool user_temp_cache_dir(std::string& dir, std::string& err);

// Downloads `url` into `cache_path`: the body goes to a temporary file in
// the same folder, created anew (never opened through a symbolic link or
// over an existing file), which replaces `cache_path` only when the download
// and every write succeeded; on any failure the temporary file is removed
// and `cache_path` is left as it was. Fails with the fetch message, or
// "failed to create remote cache file: " / "failed to write remote cache
// file: " + cache_path + ": " + the system's reason.
bool download_to_cache_file(const std::string& url, const std::string& cache_path,
                            std::string& err);

// The same into the entry `name` of the open folder `dir_fd`: the temporary
// file is created, renamed and removed relative to that folder, so that a
// folder swapped for a link during the download is not written through.
// `cache_path` names the entry in messages.
bool download_to_cache_file_at(const std::string& url, int dir_fd, const std::string& name,
                               const std::string& cache_path, std::string& err);
