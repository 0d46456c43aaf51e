#pragma once
// The chunk manifest: which run the chunk files of a folder belong to. A
// chunk stands for the same documents, counted the same way, only when the
// inputs and every setting that shapes the batches or their counts are the
// same, so a resumed run compares its own manifest with the recorded one
// before it takes any chunk over.
//
// A text file, one "key value" line per field, in this order:
//   vornix-chunk-manifest 2
//   words byte_level | whitespace     (how documents are split into words)
//   text_field TEXT
//   records_per_chunk N
//   max_chars_per_doc N
//   top_k N
//   chunk_docs N
//   local_cap N
//   inputs N
//   input SIZE MTIME ID               (N lines, in input order)
// Numbers are plain decimal (MTIME may be negative). In TEXT and ID the
// bytes below 0x20, 0x7F and '%' are written as '%' and two upper-case hex
// digits, so every value stays on its line. Ids are stored with URL
// credentials removed. Version 1 also recorded the thread count, which then
// set the batches' byte budgets; its chunks are not taken over.

#include <cstdint>
#include <string>
#include <vector>

struct ManifestInput {
  std::string id;
  uint64_t size = 0;
  int64_t mtime = 0;
};

struct ChunkManifest {
  std::string words;
  std::string text_field;
  uint64_t records_per_chunk = 0;
  uint64_t max_chars_per_doc = 0;
  uint64_t top_k = 0;
  uint64_t chunk_docs = 0;
  uint64_t local_cap = 0;
  std::vector<ManifestInput> inputs;
};

// The manifest as the file holds it.
std::string encode_chunk_manifest(const ChunkManifest& manifest);

// Parses a whole manifest file's bytes; false on any line that is missing,
// out of order, unknown, badly escaped or not a number.
bool decode_chunk_manifest(const std::string& bytes, ChunkManifest& manifest);

// Writes the manifest atomically (temporary file, sync, rename), replacing
// whatever entry stands at `path` without following it. False with "failed
// to write chunk manifest: " + path + ": " + the system's reason.
bool write_chunk_manifest(const std::string& path, const ChunkManifest& manifest,
                          std::string& err);
// The same inside the folder open as `dir_fd` (the file named as `path`'s
// last name; `path` names it in the message).
bool write_chunk_manifest_in(int dir_fd, const std::string& path, const ChunkManifest& manifest,
                             std::string& err);

// Reads a manifest file. False with "failed to read chunk manifest: " + path
// when it cannot be read or does not parse, or with a phrase saying so when
// it is of version 1 (batches that followed the thread count).
bool read_chunk_manifest(const std::string& path, ChunkManifest& manifest, std::string& err);

// The first field in which `current` differs from `recorded`, in file order,
// as a short phrase ("records_per_chunk was 5000, now 100"); empty when the
// two are the same.
std::string first_manifest_difference(const ChunkManifest& recorded, const ChunkManifest& current);
