#include "input/input_sources.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "input/http_url.h"
#include "input/list_file.h"
#include "input/private_folder.h"
#include "input/remote_cache.h"
#include "input/remote_fetch.h"

namespace fs = std::filesystem;

namespace {

// The local path of a file URL, refusing hosts other than this machine.
bool local_path_of_file_url(const std::string& url, std::string& path, std::string& err) {
  if (!file_url_host_is_local(url)) {
    err = "file URL names another host: " + redact_url_userinfo(url);
    return false;
  }
  path = file_url_to_path(url);
  return true;
}

// Lines of a list fetched from the web: web URLs stay, relative names join
// the list's URL. Anything that would reach this machine's files is refused.
bool resolve_remote_list(const std::string& list_url, const std::vector<std::string>& lines,
                         std::vector<std::string>& inputs, std::string& err) {
  const std::string base = list_url_base(list_url);
  for (const std::string& line : lines) {
    if (is_remote_http_url(line)) {
      inputs.push_back(line);
    } else if (is_absolute_list_entry(line)) {
      err = "remote list may name only web URLs: " + redact_url_userinfo(line);
      return false;
    } else if (line.find('*') != std::string::npos) {
      err = "remote list may not hold glob patterns: " + redact_url_userinfo(line);
      return false;
    } else {
      inputs.push_back(base + line);
    }
  }
  return true;
}

// Lines of a local list: relative ones join the list's folder, paths go
// through the data-glob expansion (the line itself when it finds nothing).
bool resolve_local_list(const std::string& list_path, const std::vector<std::string>& lines,
                        std::vector<std::string>& inputs, std::string& err) {
  std::error_code ec;
  fs::path absolute = fs::absolute(list_path, ec);
  if (ec) absolute = fs::path(list_path);
  const fs::path folder = absolute.parent_path();
  std::vector<std::string> matches;
  for (const std::string& line : lines) {
    const std::string entry = is_absolute_list_entry(line) ? line : (folder / line).string();
    if (has_url_scheme(entry)) {
      inputs.push_back(entry);
      continue;
    }
    if (!expand_data_glob(entry, matches, err)) return false;
    if (matches.empty()) {
      inputs.push_back(entry);
    } else {
      inputs.insert(inputs.end(), matches.begin(), matches.end());
    }
  }
  return true;
}

bool read_list_inputs(const std::string& data_list, std::vector<std::string>& inputs,
                      std::string& err) {
  std::string content;
  std::string list_path;
  const bool remote = is_remote_http_url(data_list);
  if (remote) {
    std::vector<char> body;
    if (!http_get_to_buffer(data_list, body, err)) return false;
    content.assign(body.begin(), body.end());
  } else {
    if (is_file_url(data_list)) {
      if (!local_path_of_file_url(data_list, list_path, err)) return false;
    } else {
      list_path = data_list;
    }
    if (!read_list_file(list_path, redact_url_userinfo(data_list), content, err)) return false;
  }
  const std::vector<std::string> lines = split_list_entries(content);
  const bool ok = remote ? resolve_remote_list(data_list, lines, inputs, err)
                         : resolve_local_list(list_path, lines, inputs, err);
  if (ok && inputs.empty()) {
    err = "no inputs found from data list: " + redact_url_userinfo(data_list);
    return false;
  }
  return ok;
}

// Where downloads go, and whether that folder sits in a place other users
// share, so that it must be private to this user.
struct RemoteCache {
  const std::string& dir;
  bool private_to_user = false;
};

// The cache folder made ready for a download or a reuse: created when
// missing; a private one and the folder holding it checked on every use, as
// either may have been replaced since. A job's cache sits in the job's own
// folder and is never a link, which would send the downloads elsewhere.
bool prepare_cache_dir(const RemoteCache& cache, std::string& err) {
  if (cache.private_to_user) {
    fs::path dir(cache.dir);
    if (!dir.has_filename()) dir = dir.parent_path();
    return ensure_private_folder(dir.parent_path().string(), err) &&
           ensure_private_folder(cache.dir, err);
  }
  std::error_code ec;
  if (!cache.dir.empty() && fs::is_symlink(fs::symlink_status(cache.dir, ec))) {
    err = "remote cache dir is a symbolic link: " + cache.dir;
    return false;
  }
  if (!cache.dir.empty()) fs::create_directories(cache.dir, ec);
  if (cache.dir.empty() || ec) {
    err = "failed to create remote cache dir: " + cache.dir;
    if (ec) err += ": " + ec.message();
    return false;
  }
  return true;
}

bool make_remote_source(const std::string& url, const RemoteCache& cache, InputSource& source,
                        std::string& err) {
  if (!prepare_cache_dir(cache, err)) return false;
  source.key = normalize_input_id(url);
  const std::string cache_path =
      (fs::path(cache.dir) / remote_cache_file_name(source.key, remote_cache_suffix(url))).string();
  // A file under a cache name is always a complete download, so it is reused;
  // a link there is not followed.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(cache_path, ec);
  if (!fs::status_known(st)) {
    err = "failed to stat remote cache file: " + cache_path;
    return false;
  }
  if (!cache.private_to_user && fs::is_symlink(st)) {
    err = "remote cache file is a symbolic link, not followed: " + cache_path;
    return false;
  }
  if (!fs::exists(st)) {
    if (!download_to_cache_file(url, cache_path, err)) return false;
  } else if (cache.private_to_user && !is_own_regular_file(cache_path)) {
    err = "remote cache file is not a regular file of this user: " + cache_path;
    return false;
  }
  source.id = url;
  source.local_path = cache_path;
  source.is_remote = true;
  if (!stat_input_file(cache_path, source.size, source.mtime)) {
    err = "failed to stat remote cache file: " + cache_path;
    return false;
  }
  return true;
}

bool make_local_source(const std::string& entry, InputSource& source, std::string& err) {
  std::string path = entry;
  if (is_file_url(entry) && !local_path_of_file_url(entry, path, err)) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::status_known(st) && !fs::exists(st)) {
    err = "input does not exist: " + redact_url_userinfo(entry);
    return false;
  }
  // A pipe, socket or device has no size or time to check on resume and
  // may not give the same bytes twice.
  if (fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) {
    err = "input is not a regular file: " + path;
    return false;
  }
  source.id = entry;
  source.local_path = path;
  source.key = normalize_input_id(entry);
  source.is_remote = false;
  if (!stat_input_file(path, source.size, source.mtime)) {
    err = "failed to stat input file: " + path;
    return false;
  }
  return true;
}

bool resolve(const std::vector<std::string>& entries, const std::string& data_glob,
             const std::string& data_list, const RemoteCache& cache,
             std::vector<InputSource>& sources, std::string& err) {
  sources.clear();
  std::vector<std::string> inputs;
  if (!entries.empty()) {
    inputs = entries;
  } else if (!data_list.empty()) {
    if (!read_list_inputs(data_list, inputs, err)) return false;
  } else if (!data_glob.empty()) {
    if (!expand_data_glob(data_glob, inputs, err)) return false;
  }

  std::unordered_set<std::string> keys;
  for (const std::string& input : inputs) {
    InputSource source;
    const bool ok = is_remote_http_url(input) ? make_remote_source(input, cache, source, err)
                                              : make_local_source(input, source, err);
    if (!ok) return false;
    if (keys.insert(source.key).second) sources.push_back(std::move(source));
  }
  return true;
}

}  // namespace

bool resolve_input_sources(const std::vector<std::string>& entries, const std::string& data_glob,
                           const std::string& data_list, const std::string& remote_cache_dir,
                           std::vector<InputSource>& sources, std::string& err) {
  return resolve(entries, data_glob, data_list, RemoteCache{remote_cache_dir, false}, sources, err);
}

bool resolve_input_sources_private(const std::vector<std::string>& entries,
                                   const std::string& data_glob, const std::string& data_list,
                                   const std::string& remote_cache_dir,
                                   std::vector<InputSource>& sources, std::string& err) {
  return resolve(entries, data_glob, data_list, RemoteCache{remote_cache_dir, true}, sources, err);
}
