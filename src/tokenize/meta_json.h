#pragma once
// "meta.json": the description of a finished tokenized corpus, written once
// at the end of a successful run, in a fixed layout (one key a line, in a
// fixed order). It exists only for a finished corpus: a run removes the old
// one before it changes any shard, and writes the new one atomically.

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tokenize/args.h"
#include "tokenize/shard_writer.h"

namespace vornix::tokenize {

// Writes the file through a temporary file that replaces `meta_path` only
// when it is whole and synced; whatever entry stands at `meta_path` is
// replaced, never followed. Input ids and the data list lose their URL
// credentials. Fails with "failed to write meta.json: " + path (cannot
// create) or "failed to flush meta.json: " + path (a write, sync or rename
// failed), each followed by ": " and the system's reason; an existing file
// is then left as it was. Once it is written, the temporaries that killed
// writers of it left are removed. With `out_dir_fd`, the file (named as
// `meta_path`'s last name) is written in that held folder.
bool write_meta_json(const std::string& meta_path, const Args& settings,
                     const std::string& data_glob, const std::string& data_list,
                     const std::vector<std::string>& input_ids, uint64_t vocab_size,
                     const std::string& dtype_name, int64_t eos_id, int64_t bos_id,
                     uint64_t num_docs, uint64_t num_skipped, uint64_t total_tokens,
                     const std::vector<ShardInfo>& shards, uint64_t reused_files,
                     std::string& err, int out_dir_fd = AT_FDCWD);

// Reads back what a "meta.json" says of the shards: the "shards" list
// (file name and id count of each, in order) and "total_tokens". Any JSON
// layout is read. Fails with "meta.json cannot be read as a description of
// the shards: " + path when the file cannot be read, is not JSON or lacks
// either key in the form written.
bool read_meta_json_shards(const std::string& meta_path, std::vector<ShardInfo>& shards,
                           uint64_t& total_tokens, std::string& err);

// Removes a "meta.json" of an earlier run, durably, so that no reader takes
// the folder for a finished corpus while it changes. True when there is
// none; else "failed to remove stale meta.json: " + path.
bool remove_stale_meta_json(const std::string& meta_path, std::string& err);

namespace detail {
// The local time as "%Y-%m-%d %H:%M:%S", whole seconds.
std::string now_string();
}  // namespace detail

}  // namespace vornix::tokenize
