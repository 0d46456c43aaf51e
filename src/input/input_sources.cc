#include "input/input_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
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
    if (!fetch_list_file(data_list, content, err)) return false;
  } else {
    if (is_file_url(data_list)) {
      if (!local_path_of_file_url(data_list, list_path, err)) return false;
    } else {
      list_path = data_list;
    }
    if (!read_list_file(list_path, redact_url_userinfo(data_list), content, err)) {
      err += unexpanded_home_note(list_path);
      return false;
    }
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
// share, so that it must be private to this user. The cache folder is
// opened once, at the first web input, and held by the sources of the
// downloads, which are read through it.
struct RemoteCache {
  const std::string& dir;
  bool private_to_user = false;
  int parent_fd = -1;  // the caller's open folder holding `dir`, or -1
  std::shared_ptr<const DownloadFolder> folder;  // once opened

  RemoteCache(const std::string& d, bool private_cache, int parent)
      : dir(d), private_to_user(private_cache), parent_fd(parent) {}
};

std::string with_reason(std::string message, int error) {
  return message + ": " + std::strerror(error);
}

// Opens the job's cache folder relative to the folder holding it (opened by
// its path when the caller gave none, as the user named it), made when
// missing, and never through a link at its own name: a job's cache sits in
// the job's own folder, and a link there would send the downloads elsewhere.
bool open_job_cache_dir(RemoteCache& cache, std::string& err) {
  fs::path dir(cache.dir);
  if (!dir.has_filename()) dir = dir.parent_path();
  const std::string name = dir.filename().string();
  if (name.empty()) {
    err = "failed to create remote cache dir: " + cache.dir;
    return false;
  }
  int parent_fd = cache.parent_fd;
  if (parent_fd < 0) {
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      err = "failed to create remote cache dir: " + cache.dir + ": " + ec.message();
      return false;
    }
    parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) {
      err = with_reason("failed to create remote cache dir: " + cache.dir, errno);
      return false;
    }
  }
  int error = 0;
  if (::mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST) error = errno;
  if (error == 0) {
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
    } else {
      cache.folder = std::make_shared<const DownloadFolder>(fd, cache.dir);
    }
  }
  struct stat st{};
  const bool is_link = error != 0 && ::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(st.st_mode);
  if (parent_fd != cache.parent_fd) ::close(parent_fd);
  if (is_link) {
    err = "remote cache dir is a symbolic link: " + cache.dir;
  } else if (error != 0) {
    err = with_reason("failed to create remote cache dir: " + cache.dir, error);
  }
  return error == 0;
}

// The private cache folder, checked by its path, opened without following
// a link at its name, and found to be the folder that was checked.
bool open_private_cache_dir(RemoteCache& cache, std::string& err) {
  const int fd = ::open(cache.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = with_reason("failed to create remote cache dir: " + cache.dir, errno);
    return false;
  }
  cache.folder = std::make_shared<const DownloadFolder>(fd, cache.dir);
  return download_folder_in_place(*cache.folder, err);
}

// The cache folder made ready for a download or a reuse: a private one and
// the folder holding it checked on every use, as either may have been
// replaced since; either opened once.
bool prepare_cache_dir(RemoteCache& cache, std::string& err) {
  if (cache.private_to_user) {
    fs::path dir(cache.dir);
    if (!dir.has_filename()) dir = dir.parent_path();
    if (!ensure_private_folder(dir.parent_path().string(), err) ||
        !ensure_private_folder(cache.dir, err)) {
      return false;
    }
    return cache.folder ? download_folder_in_place(*cache.folder, err)
                        : open_private_cache_dir(cache, err);
  }
  return cache.folder || open_job_cache_dir(cache, err);
}

// A file under a cache name is always a complete download, so it is reused;
// a missing one is downloaded into the open cache folder, where a link is
// not followed. In a shared place a reused file must be this user's own
// regular file. The downloads are read through the open folder, which must
// still be the one at its path, so that what was checked is what a later
// run finds there.
bool fetch_into_cache(const std::string& url, const RemoteCache& cache, const std::string& name,
                      const std::string& cache_path, std::string& err) {
  const int dir_fd = cache.folder->fd;
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      err = "failed to stat remote cache file: " + cache_path;
      return false;
    }
    if (!download_to_cache_file_at(url, dir_fd, name, cache_path, err)) return false;
  } else if (cache.private_to_user && !is_own_regular_file(dir_fd, name)) {
    err = "remote cache file is not a regular file of this user: " + cache_path;
    return false;
  } else if (S_ISLNK(st.st_mode)) {
    err = "remote cache file is a symbolic link, not followed: " + cache_path;
    return false;
  }
  return download_folder_in_place(*cache.folder, err);
}

bool make_remote_source(const std::string& url, RemoteCache& cache, InputSource& source,
                        std::string& err) {
  if (!prepare_cache_dir(cache, err)) return false;
  source.key = normalize_input_id(url);
  const std::string name = remote_cache_file_name(source.key, remote_cache_suffix(url));
  const std::string cache_path = (fs::path(cache.dir) / name).string();
  if (!fetch_into_cache(url, cache, name, cache_path, err)) return false;
  source.id = url;
  source.local_path = cache_path;
  source.download_folder = cache.folder;
  source.is_remote = true;
  if (!stat_input_file_at(cache.folder->fd, name, source.size, source.mtime)) {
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
    err = "input does not exist: " + redact_url_userinfo(entry) + unexpanded_home_note(path);
    return false;
  }
  // A folder is not read for its files: those are named, or matched by a
  // glob pattern.
  if (fs::is_directory(st)) {
    err = "input is a folder, not a file (name its files or a glob pattern): " + path;
    return false;
  }
  // A pipe, socket or device has no size or time to check on resume and
  // may not give the same bytes twice.
  if (fs::exists(st) && !fs::is_regular_file(st)) {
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

// The local inputs seen so far by the file they name, so that one file
// named twice (relative and absolute, through "." or "..", a link or a hard
// link) is read once: the same device and inode is the same bytes.
struct SameFiles {
  std::map<std::pair<dev_t, ino_t>, std::string> first_ids;

  // True when `source` names a file no earlier input named; else says on
  // standard error which spelling is dropped for which.
  bool first_naming(const InputSource& source) {
    struct stat st{};
    if (::stat(source.local_path.c_str(), &st) != 0) return true;
    const auto [it, added] = first_ids.emplace(std::make_pair(st.st_dev, st.st_ino), source.id);
    if (added) return true;
    const std::string kept = redact_url_userinfo(it->second);
    std::cerr << "warning: input " << redact_url_userinfo(source.id) << " is the file that "
              << kept << " names: read once, as " << kept << "\n";
    return false;
  }
};

bool resolve(const std::vector<std::string>& entries, const std::string& data_glob,
             const std::string& data_list, RemoteCache& cache,
             std::vector<InputSource>& sources, std::string& err,
             const LocalInputsCheck& before_downloads) {
  sources.clear();
  std::vector<std::string> inputs;
  if (!entries.empty()) {
    inputs = entries;
  } else if (!data_list.empty()) {
    if (!read_list_inputs(data_list, inputs, err)) return false;
  } else if (!data_glob.empty()) {
    if (!expand_data_glob(data_glob, inputs, err)) return false;
  }

  // The local inputs first, so that a refusal they give comes before any
  // download; the web inputs then take their places in input order.
  std::vector<InputSource> made(inputs.size());
  std::vector<InputSource> local;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (is_remote_http_url(inputs[i])) continue;
    if (!make_local_source(inputs[i], made[i], err)) return false;
    if (before_downloads) local.push_back(made[i]);
  }
  if (before_downloads) {
    const std::string refusal = before_downloads(local);
    if (!refusal.empty()) {
      err = refusal;
      return false;
    }
  }
  std::unordered_set<std::string> keys;
  SameFiles files;
  for (size_t i = 0; i < inputs.size(); ++i) {
    InputSource& source = made[i];
    if (is_remote_http_url(inputs[i]) && !make_remote_source(inputs[i], cache, source, err)) {
      return false;
    }
    if (!keys.insert(source.key).second) continue;
    if (!source.is_remote && !files.first_naming(source)) continue;
    sources.push_back(std::move(source));
  }
  return true;
}

}  // namespace

bool resolve_input_sources(const std::vector<std::string>& entries, const std::string& data_glob,
                           const std::string& data_list, const std::string& remote_cache_dir,
                           std::vector<InputSource>& sources, std::string& err,
                           int cache_parent_fd, const LocalInputsCheck& before_downloads) {
  RemoteCache cache(remote_cache_dir, false, cache_parent_fd);
  return resolve(entries, data_glob, data_list, cache, sources, err, before_downloads);
}

bool resolve_input_sources_private(const std::vector<std::string>& entries,
                                   const std::string& data_glob, const std::string& data_list,
                                   const std::string& remote_cache_dir,
                                   std::vector<InputSource>& sources, std::string& err) {
  RemoteCache cache(remote_cache_dir, true, -1);
  return resolve(entries, data_glob, data_list, cache, sources, err, {});
}

bool downloads_in_place(const std::vector<InputSource>& sources, std::string& err) {
  const DownloadFolder* checked = nullptr;
  for (const InputSource& source : sources) {
    const DownloadFolder* folder = source.download_folder.get();
    if (folder == nullptr || folder == checked) continue;
    if (!download_folder_in_place(*folder, err)) return false;
    checked = folder;
  }
  return true;
}

std::string no_input_files_message(const std::vector<std::string>& entries,
                                   const std::string& data_glob, const std::string& data_list) {
  const std::string head = "No files matched input settings: ";
  if (!entries.empty()) {
    return head + "no file in the " + std::to_string(entries.size()) + " input entries";
  }
  if (!data_list.empty()) return head + "no file in the list file " + redact_url_userinfo(data_list);
  return head + "no file matches the glob pattern " + data_glob + unexpanded_home_note(data_glob);
}
