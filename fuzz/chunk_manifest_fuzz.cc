// Feeds arbitrary bytes to the chunk manifest parser: no crash or
// out-of-bounds read; what parses encodes back to text that parses to the
// same manifest.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "train/chunk_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ChunkManifest manifest;
  if (!decode_chunk_manifest(bytes, manifest)) return 0;
  const std::string again = encode_chunk_manifest(manifest);
  ChunkManifest back;
  if (!decode_chunk_manifest(again, back) || !first_manifest_difference(manifest, back).empty() ||
      encode_chunk_manifest(back) != again) {
    std::abort();
  }
  return 0;
}
