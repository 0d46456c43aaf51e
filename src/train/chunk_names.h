#pragma once
// Names in a chunk folder: the chunk files, "chunk_" + the id zero-padded
// to at least eight digits + ".cbk", and the run's manifest. Every such name
// is built and parsed here.

#include <cstdint>
#include <string>
#include <string_view>

struct Config;

// "chunk_00000007.cbk" for 7; an id of nine or more digits is written whole.
std::string chunk_file_name(uint64_t id);

// True, with `id` set, when `name` is exactly what chunk_file_name makes for
// some id (no other padding, no trailing text, no overflow); `id` is left
// unchanged otherwise. Temporary files beside a chunk do not parse.
bool parse_chunk_file_name(std::string_view name, uint64_t& id);

// `chunk_dir` + "/" + chunk_file_name(id), joined as plain text: a folder
// ending in '/' gives a doubled slash, which names the same file.
std::string chunk_path_for_id(const Config& config, uint64_t id);

// The manifest of the run whose chunks a folder holds.
inline constexpr std::string_view kChunkManifestName = "chunks.manifest";

// `chunk_dir` + "/" + kChunkManifestName, joined like chunk_path_for_id.
std::string chunk_manifest_path(const std::string& chunk_dir);
