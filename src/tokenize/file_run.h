#pragma once
// The ids of one input file on their way to the shards: the sink that the
// per-file pipeline fills, committed whole by ShardWriter::commit_run once
// the file is done (the protocol is in tokenize/shard_writer.h).

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/held_folder.h"

namespace vornix::tokenize {

class ShardWriter;

class FileRun {
 public:
  // Buffered: ids are kept as shard elements of `dtype_bytes` in memory up
  // to `memory_bytes`, and spilled beyond that to an unnamed temporary file
  // in `spill_dir` (created on the first spill, never visible by name, gone
  // with the process). One run may serve file after file.
  FileRun(uint32_t dtype_bytes, uint64_t memory_bytes, std::string spill_dir);
  // The same, spilling into the held folder `spill_folder` (which must stay
  // open while the run lives), wherever it has been moved meanwhile.
  FileRun(uint32_t dtype_bytes, uint64_t memory_bytes, const HeldFolder& spill_folder);
  // Direct: ids go straight into `writer`'s stream, which this run holds
  // alone from its first id until commit_run or discard(). Only for a job
  // with one file worker: buffered commits wait while it holds the stream.
  explicit FileRun(ShardWriter& writer);
  ~FileRun();  // discard()
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  // The shard sink: appends the ids of whole documents. Fails with
  // "token id overflow for uint16 shards" (nothing of this call kept),
  // "failed to write spill file in: " + spill_dir + ": " + the system's
  // reason, or the writer's message.
  bool append(const std::vector<uint32_t>& ids, std::string& err);

  // Ids appended since the run was last emptied.
  uint64_t tokens() const { return tokens_; }

  // Drops everything; a direct run's ids are cut off the stream again.
  void discard();

  // For commit_run: the spilled part comes first, then memory().
  bool is_direct() const { return writer_ != nullptr; }
  bool lost() const { return lost_; }  // a spill failed: the run is incomplete
  uint64_t spilled_bytes() const { return spilled_bytes_; }
  bool read_spilled(uint64_t offset, char* dst, size_t n, std::string& err) const;
  const std::string& memory() const { return memory_; }

 private:
  friend class ShardWriter;
  // Empties the run after a commit; a direct run has given the stream back.
  void clear_committed();
  bool spill(std::string& err);

  uint32_t dtype_bytes_ = 2;
  uint64_t memory_bytes_ = 0;
  std::string spill_dir_;
  int spill_dir_fd_ = AT_FDCWD;  // the held spill folder, or the working folder
  std::string memory_;  // shard elements not yet spilled
  int spill_fd_ = -1;
  uint64_t spilled_bytes_ = 0;
  uint64_t tokens_ = 0;
  ShardWriter* writer_ = nullptr;  // direct mode
  bool holds_stream_ = false;      // direct mode: begin_direct_run succeeded
  bool lost_ = false;
  int spill_error_ = 0;  // errno of the failed spill
};

}  // namespace vornix::tokenize
