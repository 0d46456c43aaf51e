/*
 * Checks, before counting, that every output the run writes can be created at its configured path,
 * and returns the writer's message for the first one that cannot. output_place_fault walks
 * written_outputs in order and asks place_fault about each path. place_fault inspects the file
 * system with stat, and for a missing parent folder it calls made_by_the_run, which compares
 * resolved paths component by component.
 */
#include "train/output_places.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/config.h"
#include "base/file_identity.h"
#include "train/output_collisions.h"

namespace fs = std::filesystem;

namespace {

// True when `folder` is the chunk folder or a folder that holds it: the run
// makes it, with its missing parents, before anything is written.
bool made_by_the_run(const std::string& folder, const std::string& chunk_dir) {
  const fs::path made = resolved_path(chunk_dir);
  const fs::path wanted = resolved_path(folder);
  // A prefix test over path components: wanted a/b against made a/b/chunks reaches wanted's end,
  // so the folder counts as made; a/c stops at c, so it does not.
  return std::mismatch(wanted.begin(), wanted.end(), made.begin(), made.end()).first == wanted.end();
}

std::string place_fault(const std::string& path, const std::string& chunk_dir) {
  struct stat st {};
  // An existing file passes here; only an existing folder at the output path is a fault.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "it is a folder" : "";
  const fs::path parent = fs::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : folder + " is not a folder";
  if (errno == ENOTDIR) return "a folder above " + folder + " is a file";
  if (made_by_the_run(folder, chunk_dir)) return "";
  return "the folder " + folder + " does not exist";
}

}  // namespace

std::string output_place_fault(const Config& config) {
  for (const TrainOutput& output : written_outputs(config)) {
    const std::string fault = place_fault(*output.path, config.chunk_dir);
    if (!fault.empty()) {
      return std::string("failed to write ") + output.file + ": " + *output.path + ": " + fault;
    }
  }
  return "";
}
