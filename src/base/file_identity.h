#pragma once
// Whether two paths come to one file, as a writer of one and a reader of
// the other would reach it: a job must not write over what it reads, nor
// over the files it keeps for itself.

#include <string>

// The path made absolute, with "." and ".." and the links of its existing
// part resolved; a link at the path that names a file not made yet still
// names that file. The path as given when that fails.
std::string resolved_path(const std::string& path);

// True when `a` and `b` come to one file: both exist and are one regular
// file (the same device and inode: a link, a hard link, another spelling),
// or either is missing and both resolve to the same path. A device or pipe
// is written in place, replacing nothing, so two paths may share one.
bool same_file(const std::string& a, const std::string& b);

// The name that `path` comes to inside `folder` (resolved as above, the
// folders compared by device and inode when both exist), or "" when the
// file it reaches does not stand directly in `folder`.
std::string name_in_folder(const std::string& path, const std::string& folder);
