#pragma once
// Input resolution: the job's input settings become an ordered, de-duplicated
// list of local files. Web inputs are downloaded once into a cache folder
// named by the caller and read from there on every later call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/download_folder.h"
#include "input/glob.h"
#include "input/input_entry.h"

// One resolved input file.
struct InputSource {
  std::string id;          // the input as resolved (entry, list line or glob match)
  std::string local_path;  // the file to read: cache file, decoded file URL, or id
  std::string key;         // normalize_input_id(id); duplicates by key are dropped
  uint64_t size = 0;       // bytes of local_path when resolved
  int64_t mtime = 0;       // last-write ticks of local_path when resolved
  bool is_remote = false;  // an http(s) input
  // A download: the cache folder it was checked in, held open. The jobs
  // read it through that folder (for_each_input_record), by the last name of
  // local_path, never by the path itself.
  std::shared_ptr<const DownloadFolder> download_folder;
};

// A job's check of the local inputs, made once they are all known and
// before any web input is downloaded: the message of its refusal, or "" to
// go on. It is given the local sources in input order (a list fetched from
// the web names web inputs only, so it is known only once fetched).
using LocalInputsCheck = std::function<std::string(const std::vector<InputSource>& local)>;

// Resolves, by the first setting that is not empty: `entries` (taken as they
// are), the list file `data_list` (a path, file URL or web URL; relative lines
// resolve against its folder or URL, local lines through expand_data_glob), or
// `data_glob` (expand_data_glob). A list fetched from the web may name only
// web URLs and relative names. `sources` is emptied first and filled in order;
// a glob that finds nothing, or no setting at all, gives true and no sources.
// The cache folder and the cached files are never symbolic links: such a
// link fails with "remote cache dir is a symbolic link: " + the folder or
// "remote cache file is a symbolic link, not followed: " + the file.
// `cache_parent_fd`, when not -1, is the open folder that holds the cache
// folder (the last name of `remote_cache_dir`); else that folder is opened
// by its path, as the user named it. The cache folder is opened once,
// relative to it and without following a link at its name, and every
// download is made, renamed and removed relative to the open cache folder,
// so that a folder swapped for a link meanwhile is not written through; a
// cache folder no longer at its name after a download fails with "job
// folder was moved or replaced during the run: " + remote_cache_dir. The
// sources of the downloads hold the cache folder open (download_folder).
// Fails with one message (credentials removed from every URL) on an empty or
// unreadable list, a list line that is not allowed, a file URL naming another
// host, a missing or unreadable input, a folder ("input is a folder, not a
// file (name its files or a glob pattern): " + the path), a pipe, socket
// or device ("input is not a regular file: " + the path), a failed download
// or cache write; the sources then hold what was resolved before and are to
// be discarded. Every local input is looked at before the first download,
// and `before_downloads`, when set, may refuse them then (its message in
// `err`, nothing downloaded).
bool resolve_input_sources(const std::vector<std::string>& entries, const std::string& data_glob,
                           const std::string& data_list, const std::string& remote_cache_dir,
                           std::vector<InputSource>& sources, std::string& err,
                           int cache_parent_fd = -1,
                           const LocalInputsCheck& before_downloads = {});

// resolve_input_sources with a download cache in a place that other users
// share (the temporary folder, see user_temp_cache_dir): at each web input,
// the folder holding `remote_cache_dir` and then `remote_cache_dir` itself
// are created with mode 0700 when missing and must pass ensure_private_folder
// (real folders of this user that nobody else can write), and a cached file
// is reused only when it is a regular file of this user, not a symbolic
// link; else it fails with that message ("remote cache file is not a regular
// file of this user: " + the file). The cache folder is opened once too,
// without following a link at its name, downloads are made and looked up
// in it, and it must still stand at its path at each web input and after
// each download (the same message as above). Inputs that are not web URLs
// touch no cache folder.
bool resolve_input_sources_private(const std::vector<std::string>& entries,
                                   const std::string& data_glob, const std::string& data_list,
                                   const std::string& remote_cache_dir,
                                   std::vector<InputSource>& sources, std::string& err);

// True when the cache folder of every download among `sources` still stands
// at its path; else false with download_folder_in_place's message. A job
// checks it before it reports success.
bool downloads_in_place(const std::vector<InputSource>& sources, std::string& err);

// What the jobs say when the input settings resolved to no file, naming
// what was searched, by the setting that resolve_input_sources follows:
// "No files matched input settings: no file matches the glob pattern " +
// data_glob, or "...: no file in the list file " + data_list (credentials
// removed) or "...: no file in the N input entries".
std::string no_input_files_message(const std::vector<std::string>& entries,
                                   const std::string& data_glob, const std::string& data_list);
