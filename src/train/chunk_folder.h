#pragma once
// The chunk folder of a run: created, held by one run at a time, and holding
// the chunks of one run only. Its manifest (train/chunk_manifest.h) names the
// inputs and settings the chunks were counted with; a resumed run goes on
// only over chunks of the same run, and a fresh run clears the old ones.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/held_folder.h"
#include "input/input_sources.h"
#include "train/chunk_manifest.h"

struct Config;

// Creates `chunk_dir` with its missing parents (an existing folder is fine).
// False with "Failed to create chunk dir: " + chunk_dir + ": " + the reason.
bool create_chunk_folder(const std::string& chunk_dir, std::string& err);

// True for a name the run owns in its chunk folder: a chunk file, the
// manifest, or a temporary that a writer of either makes.
bool is_chunk_folder_file(std::string_view name);

// Checks, before the folder is read or changed, that no name the run keeps
// there (chunk files, the manifest, their temporaries, the download cache
// folder) is a symbolic link or of the wrong kind; fails with a message
// naming the first (see base/owned_entries.h).
bool check_chunk_folder_entries(const std::string& chunk_dir, std::string& err);

// What a chunk folder holds of an earlier run.
struct ChunkFolderRecord {
  bool has_manifest = false;   // a manifest file is there
  bool manifest_read = false;  // ... and it parsed into `manifest`
  ChunkManifest manifest;
  std::string manifest_error;  // why it did not read
  bool has_chunks = false;     // at least one file named as a chunk
};

// Looks at the folder without changing it.
ChunkFolderRecord inspect_chunk_folder(const std::string& chunk_dir);

// The manifest of the run that `config` (counting settings settled) and
// `inputs` describe, with `local_cap` its batch-table cap.
ChunkManifest make_chunk_manifest(const Config& config, const std::vector<InputSource>& inputs,
                                  uint64_t local_cap);

// Readies the folder for counting `run`, before any chunk is written.
// With `resume`: chunks recorded for the same run are kept; chunk files of
// another run, or without a readable manifest, stop the run with a message
// naming the first difference and how to start afresh, the folder left as
// it was; with no chunk files the manifest is (re)written. Without
// `resume`: the old manifest and every chunk file are removed, then the
// manifest is written. Once the run may go on, the temporary files that
// killed chunk or manifest writers left are removed. False with a message.
bool prepare_chunk_folder(const Config& config, const ChunkFolderRecord& found,
                          const ChunkManifest& run, std::string& err);
// The same, changing only the held `folder` (the chunk folder as the job
// opened it), whatever stands at its name now.
bool prepare_chunk_folder(const Config& config, const ChunkFolderRecord& found,
                          const ChunkManifest& run, const HeldFolder& folder, std::string& err);
