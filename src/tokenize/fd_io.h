#pragma once
// The few POSIX file steps that the run state needs beyond streams: whole
// writes to a descriptor, and making a folder's entries durable.

#include <cstddef>
#include <string>

namespace vornix::tokenize::detail {

// Writes all `n` bytes, retrying short writes and interruptions.
bool write_all(int fd, const char* data, size_t n);

// fsync of the folder itself, so that files created, renamed or removed in
// it stay so after a crash.
bool sync_folder(const std::string& dir);

}  // namespace vornix::tokenize::detail
