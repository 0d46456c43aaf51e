/*
 * Writes a stream of token ids into numbered shard files inside one held folder, each shard
 * holding at most max_tokens_per_shard ids of dtype_bytes each. It also cuts the stream back to a
 * known boundary when a write, sync or record fails, or when a run resumes. Writes pass from
 * append_tokens or commit_run through write_elements_locked, which rotates to a new, exclusively
 * created shard when the open one is full. sync_locked makes the data and the folder changes
 * durable, and cut_to_locked truncates or removes shards to go back. All state (open fd, counters,
 * closed-shard list, dir_dirty_, broken_, direct-run flags) is shared under mutex, which every
 * _locked method expects to be held; initialize_locked sets it up before any write.
 */
#include "tokenize/shard_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>

#include "base/caught_failure.h"
#include "tokenize/fd_io.h"
#include "tokenize/file_run.h"
#include "tokenize/shard_files.h"
#include "tokenizer/file_write.h"

namespace vornix::tokenize {

namespace {

// Copy buffer for spilled run bytes: one mebibyte, a multiple of both 2 and 4, so every full chunk
// read from offset 0 ends on an element boundary.
constexpr size_t kCopyChunkBytes = size_t{1} << 20;

}  // namespace

std::string resume_mismatch_message(uint64_t recorded_tokens, uint64_t shard_tokens,
                                   const std::string& shard, const std::string& resume_off) {
  return "resume state mismatch: completed.list tokens=" + std::to_string(recorded_tokens) +
         ", existing shards tokens=" + std::to_string(shard_tokens) + "; " + shard +
         ". Please run with " + resume_off + " or clean output dir.";
}

bool check_resumable_shards(const std::filesystem::path& shard_dir,
                            const std::vector<ShardFile>& files, uint32_t dtype_bytes,
                            uint64_t max_tokens_per_shard, uint64_t recorded_tokens,
                            const std::string& resume_off, std::string& err) {
  // With nothing recorded no shard id is kept, so any layout passes; initialize_locked then
  // removes every shard.
  if (recorded_tokens == 0) return true;
  // Checked before the divisions by dtype_bytes below, which would divide by zero for 0.
  if (dtype_bytes != 2 && dtype_bytes != 4) {
    err = "unsupported dtype bytes";
    return false;
  }
  const std::string limit = "max_tokens_per_shard=" + std::to_string(max_tokens_per_shard);
  // The numbering first: a shard missing is the graver finding.
  for (size_t i = 0; i < files.size(); ++i) {
    // With files in ascending index order, the first position whose index differs marks the gap:
    // indices 0, 1, 3 fail at i=2, reporting shard 2 as missing and shard 3 as the next one.
    if (files[i].index != i) {
      err = "shard file missing (the next one is " + files[i].path.filename().string() +
            "): " + (shard_dir / shard_file_name(i)).string();
      return false;
    }
  }
  uint64_t found = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const ShardFile& f = files[i];
    const std::string path = f.path.string();
    const bool last = i + 1 == files.size();
    // Whole ids only: at dtype 2, a 2001-byte shard counts as 1000 ids, and the odd byte is the
    // torn part checked next.
    const uint64_t ids = f.size / dtype_bytes;
    // Part of an id can end only the last shard, below the limit: a write
    // of the ids that still fitted, cut short.
    if (f.size % dtype_bytes != 0 && (!last || ids >= max_tokens_per_shard)) {
      err = "corrupt shard file (size not aligned to dtype): " + path;
      return false;
    }
    if (ids > max_tokens_per_shard) {
      err = "shard holds " + std::to_string(ids) + " ids, more than " + limit + ": " + path;
      return false;
    }
    // rotate_locked closes a shard only when it is full, so a short shard followed by another was
    // not left by this writer under this limit.
    if (!last && ids != max_tokens_per_shard) {
      err = "shard holds " + std::to_string(ids) + " ids, but " +
            files[i + 1].path.filename().string() +
            " follows it and every shard before the last holds " + limit + ": " + path;
      return false;
    }
    found += ids;
  }
  // Fewer ids than recorded cannot be restored by cutting; more ids are fine, and
  // initialize_locked cuts the extra.
  if (found < recorded_tokens) {
    // Every shard before the last is full: the ids lost are the last one's
    // tail, or the whole shard after it.
    const bool short_last =
        !files.empty() && files.back().size / dtype_bytes < max_tokens_per_shard;
    // Example: limit 100, shards 0 and 1 holding 100 and 40, recorded 150: found is 140 and shard
    // 1 is short, so it is named; if shard 1 held 100, the missing shard 2 would be named instead.
    const std::string shard =
        short_last ? "shard file short: " + files.back().path.string() + " (" +
                         std::to_string(files.back().size / dtype_bytes) + " ids)"
                   : "shard file missing: " + (shard_dir / shard_file_name(files.size())).string();
    err = resume_mismatch_message(recorded_tokens, found, shard, resume_off);
    return false;
  }
  return true;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ShardWriter::ShardWriter(std::filesystem::path shard_dir_in, uint32_t dtype_bytes_in,
                         uint64_t max_tokens_per_shard_in)
    : shard_dir(std::move(shard_dir_in)),
      dtype_bytes(dtype_bytes_in),
      max_tokens_per_shard(max_tokens_per_shard_in) {}

// The open shard is closed without a sync and without being added to shards.
ShardWriter::~ShardWriter() { close_shard_locked(); }

void ShardWriter::close_shard_locked() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool ShardWriter::hold_folder(std::string& err) {
  // The folder is opened only once; later calls keep the first hold.
  return folder.held() || hold_job_folder(shard_dir.string(), false, folder, err);
}

// Best effort: a failed listing removes nothing, and the first failed unlink stops the loop,
// leaving later shards in place; the O_EXCL open of shard 0 that follows then refuses to overwrite
// any shard 0 still there.
void ShardWriter::remove_old_shards_locked() {
  std::vector<std::string> names;
  std::string list_err;
  if (!list_held_folder(folder, names, list_err)) return;
  for (const std::string& name : names) {
    uint64_t index = 0;
    if (!parse_shard_file_name(name, index)) continue;
    // Only regular files are removed, checked without following a link, so links and folders with
    // shard names stay.
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::unlinkat(folder.fd, name.c_str(), 0) != 0) break;
    // Marks the folder so that the next sync_locked makes the removals durable.
    dir_dirty_ = true;
  }
}

bool ShardWriter::initialize_locked(bool resume, uint64_t recorded_tokens, std::string& err) {
  // Every counter is reset first, so a failed initialize keeps no counts from an earlier run.
  close_shard_locked();
  shards.clear();
  shard_index = 0;
  shard_tokens = 0;
  total_tokens = 0;
  cut_tokens = 0;
  current_path.clear();
  broken_.clear();
  direct_active_ = false;
  if (dtype_bytes != 2 && dtype_bytes != 4) {
    err = "unsupported dtype bytes";
    return false;
  }
  if (max_tokens_per_shard == 0) {
    err = "max_tokens_per_shard must be at least 1: 0";
    return false;
  }
  // The folder must be held before any openat or unlinkat against folder.fd.
  if (!hold_folder(err)) return false;
  if (!resume) {
    remove_old_shards_locked();
    return open_new_shard_locked(err);
  }

  // Nothing on disk changes until check_resumable_shards has passed.
  std::vector<ShardFile> files;
  if (!list_shard_files(folder, files, err)) return false;
  if (!check_resumable_shards(shard_dir, files, dtype_bytes, max_tokens_per_shard, recorded_tokens,
                              resume_off, err)) {
    return false;
  }
  uint64_t found = 0;
  // found may exceed recorded_tokens; the difference is the torn tail cut below.
  for (const ShardFile& f : files) found += f.size / dtype_bytes;
  if (recorded_tokens == 0) {
    // Nothing is kept, whatever stands there: a fresh start cut short may
    // have left any of the old shards, at any index.
    for (const ShardFile& f : files) {
      // ENOENT counts as removed, so a shard that is already gone does not fail the resume.
      if (::unlinkat(folder.fd, f.path.filename().c_str(), 0) != 0 && errno != ENOENT) {
        err = "failed to remove shard: " + f.path.string() + system_reason(errno);
        return false;
      }
      dir_dirty_ = true;
    }
    if (!open_new_shard_locked(err)) return false;
    // Every id found is reported as cut, and the sync makes the removals and the new shard 0
    // durable.
    cut_tokens = found;
    return sync_locked(err);
  }

  // Every shard but the last is listed as closed; the last one, holding the end of the stream, is
  // reopened for appending. files is not empty here, because the check passed with found at least
  // recorded_tokens, which is above 0.
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    shards.push_back({files[i].path.filename().string(), files[i].size / dtype_bytes});
  }
  const ShardFile& last = files.back();
  shard_index = last.index;
  current_path = last.path;
  shard_tokens = last.size / dtype_bytes;
  total_tokens = found;
  fd = open_shard_locked(O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = "failed to open shard for append: " + current_path.string() + system_reason(errno);
    return false;
  }
  // Example: limit 100, shards holding 100, 100 and 50, recorded 120: shard 2 is removed, shard 1
  // is reopened and truncated to 20 ids, and 130 ids count as cut.
  if (!cut_to_locked(recorded_tokens, err)) return false;
  cut_tokens = found - recorded_tokens;
  return sync_locked(err);
}

int ShardWriter::open_shard_locked(int flags) const {
  // The 0666 mode is reduced by the process umask when a shard is created.
  return ::openat(folder.fd, current_path.filename().c_str(), flags, 0666);
}

bool ShardWriter::open_new_shard_locked(std::string& err) {
  // The name always comes from shard_index, so rotate_locked and cut_to_locked set the index
  // before calling this.
  current_path = shard_dir / shard_file_name(shard_index);
  shard_tokens = 0;
  // Appending, so that writes after a cut go to the new end.
  fd = open_shard_locked(O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EEXIST) {
      err = "shard file already exists, not overwriting it: " + current_path.string();
    } else {
      err = "failed to open shard for write: " + current_path.string() + system_reason(errno);
    }
    return false;
  }
  // A created file is a folder change, made durable by the next sync_locked.
  dir_dirty_ = true;
  return true;
}

bool ShardWriter::rotate_locked(std::string& err) {
  if (shard_index >= kMaxShardIndex) {
    err = "no shard index left after: " + current_path.string();
    return false;
  }
  // The full shard's data is made durable before it is closed and listed, since sync_locked later
  // syncs only the open shard.
  if (::fdatasync(fd) != 0) {
    err = "failed to sync shard: " + current_path.string() + system_reason(errno);
    return false;
  }
  close_shard_locked();
  shards.push_back({current_path.filename().string(), shard_tokens});
  shard_tokens = 0;
  ++shard_index;
  return open_new_shard_locked(err);
}

// count is in elements of dtype_bytes each, and bytes must hold count * dtype_bytes bytes.
bool ShardWriter::write_elements_locked(const char* bytes, uint64_t count, std::string& err) {
  while (count > 0) {
    if (fd < 0 && !open_new_shard_locked(err)) return false;
    // Rotation happens only before the next element, so a shard that has just filled stays open
    // until more ids arrive, and no empty shard is created after it.
    if (shard_tokens >= max_tokens_per_shard && !rotate_locked(err)) return false;
    // Example: limit 100, 90 ids in the shard and 25 to write: 10 are written here, then the shard
    // rotates and the remaining 15 go to the next shard.
    const uint64_t n = std::min(count, max_tokens_per_shard - shard_tokens);
    const size_t n_bytes = static_cast<size_t>(n * dtype_bytes);
    if (!detail::write_all(fd, bytes, n_bytes)) {
      err = "failed to write shard: " + current_path.string() + system_reason(errno);
      return false;
    }
    // The counters advance only after a whole write succeeds, so a failed write can leave bytes
    // past total_tokens that a later cut trims.
    shard_tokens += n;
    total_tokens += n;
    bytes += n_bytes;
    count -= n;
  }
  return true;
}

bool ShardWriter::append_tokens(const std::vector<uint32_t>& ids, std::string& err) {
  // Returns before taking the mutex, so an empty append succeeds even when the writer is broken.
  if (ids.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex);
  if (!broken_.empty()) {
    err = broken_;
    return false;
  }
  // On a little-endian host, 4-byte ids already have the byte layout written here and go straight
  // from the vector; otherwise append_shard_elements converts them into u16_buffer.
  if constexpr (std::endian::native == std::endian::little) {
    if (dtype_bytes == 4) {
      return write_elements_locked(reinterpret_cast<const char*>(ids.data()), ids.size(), err);
    }
  }
  u16_buffer.clear();
  if (!append_shard_elements(ids.data(), ids.size(), dtype_bytes, u16_buffer, err)) return false;
  return write_elements_locked(u16_buffer.data(), ids.size(), err);
}

bool ShardWriter::write_run_locked(const FileRun& run, std::string& err) {
  std::string chunk;
  // All spilled bytes are written before the bytes still held in memory.
  for (uint64_t offset = 0; offset < run.spilled_bytes();) {
    // Whole elements only, so that a rotation never splits one.
    const uint64_t left = run.spilled_bytes() - offset;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunkBytes));
    chunk.resize(n);
    if (!run.read_spilled(offset, chunk.data(), n, err)) return false;
    if (!write_elements_locked(chunk.data(), n / dtype_bytes, err)) return false;
    offset += n;
  }
  return write_elements_locked(run.memory().data(), run.memory().size() / dtype_bytes, err);
}

bool ShardWriter::sync_locked(std::string& err) {
  // Only the open shard is synced; each closed shard was synced by rotate_locked when it filled.
  if (fd >= 0 && ::fdatasync(fd) != 0) {
    err = "failed to sync shard: " + current_path.string() + system_reason(errno);
    return false;
  }
  // The folder itself is synced only when a shard file was created or removed since the last sync.
  if (dir_dirty_) {
    if (!sync_held_folder(folder)) {
      err = "failed to sync shard dir: " + shard_dir.string() + system_reason(errno);
      return false;
    }
    dir_dirty_ = false;
  }
  return true;
}

// Steps back from the open shard through the closed shards, one at a time, until the shard holding
// `keep` is open, then truncates it there.
bool ShardWriter::cut_to_locked(uint64_t keep, std::string& err) {
  while (true) {
    const uint64_t start = total_tokens - shard_tokens;  // first id of the open shard
    if (keep >= start) {
      if (keep > total_tokens) {
        err = resume_mismatch_message(keep, total_tokens,
                                      "shard file short: " + current_path.string(), resume_off);
        return false;
      }
      // Example: start 100, keep 120: shard_tokens becomes 20 and the file is truncated to 20 *
      // dtype_bytes bytes.
      shard_tokens = keep - start;
      total_tokens = keep;
      // Also trims part of an element left by a torn write.
      if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(shard_tokens * dtype_bytes)) != 0) {
        err = "failed to cut shard: " + current_path.string() + system_reason(errno);
        return false;
      }
      return true;
    }
    // No closed shard is left to fall back to while keep is still before the open shard's start,
    // so the ids asked for do not exist.
    if (shards.empty()) {
      err = resume_mismatch_message(keep, total_tokens,
                                      "shard file short: " + current_path.string(), resume_off);
      return false;
    }
    // The open shard lies wholly beyond `keep`. Only a shard this writer
    // holds open is removed; a failed open leaves nothing of ours there.
    if (fd >= 0) {
      close_shard_locked();
      if (::unlinkat(folder.fd, current_path.filename().c_str(), 0) != 0 && errno != ENOENT) {
        err = "failed to remove shard: " + current_path.string() + system_reason(errno);
        return false;
      }
      dir_dirty_ = true;
    }
    // The open shard's ids are gone, so the stream now ends where that shard began.
    total_tokens = start;
    const ShardInfo previous = shards.back();
    shards.pop_back();
    uint64_t index = 0;
    (void)parse_shard_file_name(previous.file, index);
    shard_index = index;
    current_path = shard_dir / previous.file;
    shard_tokens = previous.num_tokens;
    // The reopened shard keeps its bytes; the next pass of the loop truncates it if keep lies
    // inside it.
    fd = open_shard_locked(O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      err = "failed to open shard for append: " + current_path.string() + system_reason(errno);
      return false;
    }
  }
}

// On success the dropped ids are added to cut_tokens; on failure broken_ is set, and commit_run,
// append_tokens and begin_direct_run refuse from then on.
void ShardWriter::roll_back_locked(uint64_t keep) {
  // Always cut, even when no id was counted: a write that failed part way
  // may have left bytes after the last whole id.
  std::string cut_err;
  // before minus keep is the number of ids cut: a run that began at 500 and reached 730 before
  // failing adds 230 to cut_tokens.
  const uint64_t before = total_tokens;
  if (cut_to_locked(keep, cut_err) && sync_locked(cut_err)) {
    cut_tokens += before - keep;
    return;
  }
  broken_ = "shard writer stopped after a failed cut (" + cut_err + ")";
}

bool ShardWriter::commit_run(FileRun& run, const CommitRecord& record, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex);
  // A direct run's ids are already in the shards since begin_direct_run; only the sync and the
  // record remain.
  const bool direct = run.is_direct() && run.holds_stream_;
  // A buffered commit waits until no direct run holds the end, so its ids never come between a
  // direct run's ids.
  if (!direct) tail_free_.wait(lock, [&] { return !direct_active_; });
  // The rollback point: where the direct run began, or the current end for a buffered run.
  const uint64_t start = direct ? direct_start_ : total_tokens;
  bool ok = false;
  if (!broken_.empty()) {
    err = broken_;
  } else if (run.lost()) {
    err = "cannot commit a run whose spill failed: " + run.spill_dir_;
  } else {
    // A buffered run with no ids writes and syncs nothing but still gets its record; a direct run
    // always syncs.
    const bool wrote = direct || run.tokens() > 0;
    try {
      // The && chain stops at the first failure, so the record is called only after the write and
      // the sync have succeeded.
      ok = (!direct && wrote ? write_run_locked(run, err) : true) &&
           (!wrote || sync_locked(err)) && record(err);
    } catch (...) {
      // Part of the run may be written: cut off like any failed commit.
      err = caught_failure_message(
          [&] { return "writing shards in: " + shard_dir.string(); });
      ok = false;
    }
    // Also runs after a failed record, since the synced ids then have no record and must go.
    if (!ok) roll_back_locked(start);
  }
  // The end of the stream is given back even on failure, so waiting commits can go on.
  if (direct) {
    direct_active_ = false;
    tail_free_.notify_all();
  }
  run.clear_committed();
  return ok;
}

bool ShardWriter::begin_direct_run(std::string& err) {
  std::unique_lock<std::mutex> lock(mutex);
  // Only one direct run at a time; a second begin waits here for the first to be committed or
  // dropped.
  tail_free_.wait(lock, [&] { return !direct_active_; });
  if (!broken_.empty()) {
    err = broken_;
    return false;
  }
  direct_active_ = true;
  // The rollback point used by commit_run or drop_direct_run.
  direct_start_ = total_tokens;
  return true;
}

void ShardWriter::drop_direct_run() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!direct_active_) return;
  // A broken writer is not cut again; it already refuses every commit.
  if (broken_.empty()) roll_back_locked(direct_start_);
  direct_active_ = false;
  tail_free_.notify_all();
}

bool ShardWriter::finalize(std::vector<ShardInfo>& shards_out, uint64_t& total_out,
                           std::string& err) {
  std::lock_guard<std::mutex> lock(mutex);
  // The open shard is synced and listed even with 0 ids; fd is -1 afterwards, so a second call
  // only returns the list again.
  if (fd >= 0) {
    if (!sync_locked(err)) return false;
    close_shard_locked();
    shards.push_back({current_path.filename().string(), shard_tokens});
    shard_tokens = 0;
  }
  if (shards.empty()) {
    err = "no shards written";
    return false;
  }
  shards_out = shards;
  total_out = total_tokens;
  return true;
}

}  // namespace vornix::tokenize
