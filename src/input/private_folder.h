#pragma once
// Folders that only this process's user can change, for download caches
// kept in a place that every user shares (the temporary folder): there
// another user could otherwise plant a file that a later call reads as a
// download.

#include <string>

// Makes sure `dir` is a folder that no other user can change: creates it
// with mode 0700 when it is missing (its parent must exist), then checks it
// without following a symbolic link. Fails with "remote cache dir is a
// symbolic link: ", "... is not a folder: ", "... belongs to another user: ",
// "... is writable by other users: " (group or others may write) or "failed
// to create remote cache dir: ", each followed by `dir`.
bool ensure_private_folder(const std::string& dir, std::string& err);

// True when the entry `name` of the folder open as `dir_fd` is a regular
// file (not a symbolic link) owned by this process's user; false when it is
// anything else or cannot be examined.
bool is_own_regular_file(int dir_fd, const std::string& name);
