#pragma once
// The names a job makes and keeps inside its own folders (chunk files, the
// manifest, shards, the completion list, "meta.json", their temporaries, the
// download cache) are never followed: whoever can write into such a folder
// could otherwise plant a symbolic link there and have the next run write
// through it into any file the job may write. A job checks them before it
// changes anything; the folders the user names are not checked here.

#include <functional>
#include <string>
#include <string_view>

enum class OwnedEntry { file, folder };

// Checks, without following it, what stands at `path`: nothing (also when a
// folder above it is missing), or a `kind` entry that is no symbolic link.
// Fails with "symbolic link in place of a job file, not followed: " + path
// (or "... job folder ..."), "not a regular file in place of a job file: " +
// path, "not a folder in place of a job folder: " + path, or "failed to
// examine job folder entry: " + path + ": " + the system's reason.
bool check_owned_entry(const std::string& path, OwnedEntry kind, std::string& err);

// check_owned_entry(file) for the entries of `folder` whose names `is_owned`
// accepts, the first failure in name order; a missing folder holds none.
// Also fails with "failed to list job folder: " + folder + ": " + reason.
bool check_owned_files(const std::string& folder,
                       const std::function<bool(std::string_view name)>& is_owned,
                       std::string& err);
