/*
 * Prepares a run's chunk folder: it creates the folder, records what an earlier run left there,
 * and, before counting, either checks that a resume matches the stored manifest or clears the old
 * chunks and writes this run's manifest. classify recognises the owned kinds by name alone: chunk
 * files, the manifest, and output temporaries whose target is one of those. Both listing and
 * removal act only on regular files and never follow links. prepare_chunk_folder decides from the
 * ChunkFolderRecord that inspect_chunk_folder returns, so the inspection comes first.
 */
#include "train/chunk_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/config.h"
#include "base/held_folder.h"
#include "base/owned_entries.h"
#include "input/http_url.h"
#include "tokenizer/file_write.h"
#include "train/chunk_names.h"
#include "train/train_inputs.h"

namespace fs = std::filesystem;

namespace {

// The kinds of file a run owns in its chunk folder; anything else there
// (the download cache, the lock file, the user's own files) is left alone.
enum class OwnedFile { none, chunk, manifest, leftover };

// A temporary is a leftover only when the name it stands for is itself a chunk file or the
// manifest; a temporary of any other output classifies as none and is left alone.
OwnedFile classify(std::string_view name) {
  uint64_t id = 0;
  if (parse_chunk_file_name(name, id)) return OwnedFile::chunk;
  if (name == kChunkManifestName) return OwnedFile::manifest;
  std::string target;
  if (parse_output_temp_name(name, target) &&
      (parse_chunk_file_name(target, id) || target == kChunkManifestName)) {
    return OwnedFile::leftover;
  }
  return OwnedFile::none;
}

// The paths of the folder's regular files of `kind` (links not followed).
std::vector<std::string> owned_files(const std::string& chunk_dir, OwnedFile kind) {
  std::vector<std::string> paths;
  std::error_code ec;
  // A listing error ends the loop quietly, and the caller gets the paths found so far, possibly
  // none.
  for (fs::directory_iterator it(chunk_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status makes a link to a regular file count as a link and be skipped; a status error
    // also reads as not regular.
    if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
    if (classify(it->path().filename().string()) == kind) paths.push_back(it->path().string());
  }
  return paths;
}

// Removes the held folder's regular files of `kind` (links not followed).
bool remove_owned(const HeldFolder& folder, OwnedFile kind, std::string& err) {
  std::vector<std::string> names;
  if (!list_held_folder(folder, names, err)) return false;
  for (const std::string& name : names) {
    if (classify(name) != kind) continue;
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // ENOENT is tolerated: a file that vanished between listing and removal is already gone, as
    // wanted.
    if (::unlinkat(folder.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      err = "failed to remove old chunk folder file: " + folder.entry_path(name) +
            system_reason(errno);
      return false;
    }
  }
  return true;
}

// The temporaries of killed writers, removed once the run goes on: the
// folder is locked for this run, so no other writer can own them.
bool remove_leftovers(const HeldFolder& folder, std::string& err) {
  return remove_owned(folder, OwnedFile::leftover, err);
}

std::string cannot_resume(const std::string& why, const std::string& chunk_dir) {
  return "cannot resume (" + why +
         "; set resume off to count afresh, or use another chunk_dir): " + chunk_dir;
}

}  // namespace

bool create_chunk_folder(const std::string& chunk_dir, std::string& err) {
  std::error_code ec;
  fs::create_directories(chunk_dir, ec);
  if (ec) {
    err = "Failed to create chunk dir: " + chunk_dir + system_reason(ec.value());
    return false;
  }
  return true;
}

bool is_chunk_folder_file(std::string_view name) { return classify(name) != OwnedFile::none; }

bool check_chunk_folder_entries(const std::string& chunk_dir, std::string& err) {
  return check_owned_entry(remote_cache_dir(chunk_dir), OwnedEntry::folder, err) &&
         check_owned_files(chunk_dir, is_chunk_folder_file, err);
}

ChunkFolderRecord inspect_chunk_folder(const std::string& chunk_dir) {
  ChunkFolderRecord found;
  const std::string manifest_path = chunk_manifest_path(chunk_dir);
  std::error_code ec;
  // An error from exists counts as a manifest being present, so read_chunk_manifest runs and
  // reports why it could not be read, instead of the folder passing for one without a manifest.
  found.has_manifest = fs::exists(manifest_path, ec) || ec;
  if (found.has_manifest) {
    found.manifest_read = read_chunk_manifest(manifest_path, found.manifest, found.manifest_error);
  }
  found.has_chunks = !owned_files(chunk_dir, OwnedFile::chunk).empty();
  return found;
}

ChunkManifest make_chunk_manifest(const Config& config, const std::vector<InputSource>& inputs,
                                  uint64_t local_cap) {
  ChunkManifest m;
  // Any trainer other than byte_bpe is recorded as counting whitespace words.
  m.words = config.trainer == TrainerKind::byte_bpe ? "byte_level" : "whitespace";
  m.text_field = config.text_field;
  m.records_per_chunk = config.records_per_chunk;
  m.max_chars_per_doc = config.max_chars_per_doc;
  m.top_k = config.top_k;
  m.chunk_docs = config.chunk_docs;
  m.local_cap = local_cap;
  for (const InputSource& input : inputs) {
    // Ids go in with URL user info redacted, so the manifest that a resume compares never holds
    // it.
    m.inputs.push_back({redact_url_userinfo(input.id), input.size, input.mtime});
  }
  return m;
}

bool prepare_chunk_folder(const Config& config, const ChunkFolderRecord& found,
                          const ChunkManifest& run, std::string& err) {
  // The folder is held only for this call; the overload that takes a held folder does the work.
  HeldFolder folder;
  return hold_user_folder(config.chunk_dir, folder, err) &&
         prepare_chunk_folder(config, found, run, folder, err);
}

bool prepare_chunk_folder(const Config& config, const ChunkFolderRecord& found,
                          const ChunkManifest& run, const HeldFolder& folder, std::string& err) {
  const std::string& dir = config.chunk_dir;
  // A resume over existing chunks keeps them only when a manifest exists, reads, and matches this
  // run; the only thing removed is writers' temporaries, and the old manifest stays.
  if (config.resume && found.has_chunks) {
    if (!found.has_manifest) {
      err = cannot_resume("the folder holds chunk files but no manifest of the run that counted them", dir);
      return false;
    }
    if (!found.manifest_read) {
      err = cannot_resume(found.manifest_error, dir);
      return false;
    }
    const std::string difference = first_manifest_difference(found.manifest, run);
    if (!difference.empty()) {
      err = cannot_resume("its chunks were counted for another run: " + difference, dir);
      return false;
    }
    return remove_leftovers(folder, err);
  }
  // A fresh run clears the old manifest and chunks. A resume that found no chunks skips this step
  // and, like a fresh run, goes on to write this run's manifest over any earlier one.
  if (!config.resume) {
    // The manifest goes first: a run killed midway leaves chunks without a
    // manifest, which a later resume refuses, never old chunks under a new one.
    if (!remove_owned(folder, OwnedFile::manifest, err) ||
        !remove_owned(folder, OwnedFile::chunk, err)) {
      return false;
    }
  }
  // Leftovers are removed before the manifest is written, so a failed removal leaves no new
  // manifest behind.
  return remove_leftovers(folder, err) &&
         write_chunk_manifest_in(folder.fd, chunk_manifest_path(dir), run, err);
}
