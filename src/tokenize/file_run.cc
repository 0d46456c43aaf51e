/*
 * Holds the ids of one input file until ShardWriter commits them. A direct run streams each append
 * into the writer's shared stream. A buffered run packs ids into shard elements in memory_ and,
 * once the buffer passes its limit, moves the whole buffer to the end of an unnamed spill file
 * with pwrite. At commit the writer reads the spilled part back through read_spilled and then
 * takes memory(). A failed spill marks the run lost, and every later append fails until
 * clear_committed or discard empties it, so one run can serve file after file.
 */
#include "tokenize/file_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "tokenize/shard_files.h"
#include "tokenize/shard_writer.h"
#include "tokenizer/file_write.h"

namespace vornix::tokenize {

namespace {

// An open file in `dir` (relative to `dir_fd`) that has no name, so that
// no kill leaves it behind.
int open_unnamed_file(int dir_fd, const std::string& dir) {
  // With no held folder, `dir` itself is opened. With a held folder, "." is opened relative to its
  // descriptor, so the folder is found even after it has been moved.
  const char* where = dir_fd == AT_FDCWD ? dir.c_str() : ".";
#ifdef O_TMPFILE
  // If O_TMPFILE is refused here, the code falls through to a file that is created with a name and
  // unlinked at once.
  const int fd = ::openat(dir_fd, where, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  if (dir_fd != AT_FDCWD) {
    // Named for a moment only, inside the held folder.
    static std::atomic<uint64_t> counter{0};
    // The name joins the process id with a counter shared by every run in the process. An EEXIST
    // retries with the next counter value, any other error gives up, and after 16 collisions the
    // call returns -1.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name = ".spill_" + std::to_string(::getpid()) + "_" +
                               std::to_string(counter.fetch_add(1));
      const int named = ::openat(dir_fd, name.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (named >= 0) {
        ::unlinkat(dir_fd, name.c_str(), 0);
        return named;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }
  // mkostemp fills in the six X's in place, which is why `pattern` is a mutable copy. The file is
  // unlinked as soon as it exists.
  std::string pattern = dir + "/.spill_XXXXXX";
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(pattern.c_str());
  return named;
}

}  // namespace

FileRun::FileRun(uint32_t dtype_bytes, uint64_t memory_bytes, std::string spill_dir)
    : dtype_bytes_(dtype_bytes), memory_bytes_(memory_bytes), spill_dir_(std::move(spill_dir)) {}

FileRun::FileRun(uint32_t dtype_bytes, uint64_t memory_bytes, const HeldFolder& spill_folder)
    : dtype_bytes_(dtype_bytes),
      memory_bytes_(memory_bytes),
      spill_dir_(spill_folder.path),
      spill_dir_fd_(spill_folder.fd) {}

// A direct run takes its element width from the writer and leaves memory_bytes_ at 0, since it
// buffers nothing.
FileRun::FileRun(ShardWriter& writer) : dtype_bytes_(writer.dtype_bytes), writer_(&writer) {}

// discard runs first, so a direct run still holding the stream cuts its ids off. Closing spill_fd_
// then releases the unnamed file.
FileRun::~FileRun() {
  discard();
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

bool FileRun::append(const std::vector<uint32_t>& ids, std::string& err) {
  // The saved errno is reused, so a file that lost ids to a failed spill can never be committed
  // until the run is emptied.
  if (lost_) {
    err = "failed to write spill file in: " + spill_dir_ + system_reason(spill_error_);
    return false;
  }
  // Empty input returns before the direct branch, so a file that yields no ids never claims the
  // writer's stream.
  if (ids.empty()) return true;
  if (writer_ != nullptr) {
    if (!holds_stream_) {
      if (!writer_->begin_direct_run(err)) return false;
      holds_stream_ = true;
    }
    if (!writer_->append_tokens(ids, err)) return false;
    tokens_ += ids.size();
    return true;
  }
  // Only the first buffered append reserves, up to min(memory_bytes_, 64 MiB). For example, a 16
  // MiB limit reserves 16 MiB and a 1 GiB limit reserves 64 MiB; clear() keeps the capacity for
  // later files.
  if (memory_.capacity() == 0) {
    memory_.reserve(static_cast<size_t>(std::min<uint64_t>(memory_bytes_, uint64_t{64} << 20)));
  }
  if (!append_shard_elements(ids.data(), ids.size(), dtype_bytes_, memory_, err)) return false;
  tokens_ += ids.size();
  // The check comes after the append, so the buffer can briefly exceed the limit by one call's
  // ids. For example, with a 1000-byte limit and 2-byte elements, 900 buffered bytes plus 100 ids
  // gives 1100 bytes, and all 1100 are spilled.
  if (memory_.size() > memory_bytes_) return spill(err);
  return true;
}

bool FileRun::spill(std::string& err) {
  int error = 0;
  if (spill_fd_ < 0) {
    spill_fd_ = open_unnamed_file(spill_dir_fd_, spill_dir_);
    if (spill_fd_ < 0) error = errno;
  }
  size_t done = 0;
  while (spill_fd_ >= 0 && done < memory_.size()) {
    // Each write lands at spilled_bytes_ + done, so the file holds the spilled elements
    // contiguously in append order.
    const ssize_t n = ::pwrite(spill_fd_, memory_.data() + done, memory_.size() - done,
                               static_cast<off_t>(spilled_bytes_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure with errno 0, rather than looping forever.
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (spill_fd_ < 0 || done < memory_.size()) {
    // Part of this run is gone; it refuses appends and commits until discarded.
    memory_.clear();
    lost_ = true;
    spill_error_ = error;
    err = "failed to write spill file in: " + spill_dir_ + system_reason(error);
    return false;
  }
  spilled_bytes_ += done;
  memory_.clear();
  return true;
}

bool FileRun::read_spilled(uint64_t offset, char* dst, size_t n, std::string& err) const {
  size_t done = 0;
  while (done < n) {
    // This loops over short reads at the given offset. Reading past the end returns 0, which fails
    // with errno 0.
    const ssize_t got = ::pread(spill_fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = "failed to read spill file in: " + spill_dir_ + system_reason(got < 0 ? errno : 0);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

void FileRun::clear_committed() {
  memory_.clear();
  // Truncating instead of reopening keeps the same unnamed file, and the next file's spill starts
  // again at offset 0. The truncate result is ignored.
  if (spilled_bytes_ > 0 && spill_fd_ >= 0) (void)::ftruncate(spill_fd_, 0);
  spilled_bytes_ = 0;
  tokens_ = 0;
  holds_stream_ = false;
  lost_ = false;
}

void FileRun::discard() {
  // drop_direct_run is called only after begin_direct_run succeeded, so a run that never claimed
  // the stream does not touch the writer.
  if (holds_stream_) writer_->drop_direct_run();
  clear_committed();
}

}  // namespace vornix::tokenize
