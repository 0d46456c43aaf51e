#pragma once
// One input file of a tokenization run, and what the run made of it.

#include <cstdint>
#include <memory>
#include <string>

#include "input/download_folder.h"
#include "input/text_records.h"

namespace vornix::tokenize {

// Built by the job from one resolved input, in input order, before any
// worker starts; never changed afterwards.
struct FileTask {
  uint64_t index = 0;      // position in the input list and in the job's results
  std::string id;          // the input as named (may carry URL credentials)
  std::string local_path;  // the file that is read
  std::string key;         // de-duplication key of the input resolution
  uint64_t size = 0;       // bytes of local_path
  int64_t mtime = 0;       // last-write ticks of local_path
  // A download: the cache folder it is read through (see InputSource).
  std::shared_ptr<const DownloadFolder> download_folder;
};

// The outcome of one file: counted by the encode pipeline, or taken from the
// completion list when the file is reused.
struct PartResult {
  uint64_t docs = 0;     // documents written
  uint64_t skipped = 0;  // documents shorter than min_chars
  uint64_t tokens = 0;   // ids written, BOS and EOS included
  bool reused = false;   // counts taken from the completion list
  SkippedRecords passed_over;  // records read that gave no text (none when reused)
};

}  // namespace vornix::tokenize
