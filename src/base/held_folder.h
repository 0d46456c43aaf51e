#pragma once
// A folder a job holds open from the moment it is checked to the end of the
// run. The job makes, renames and removes its files relative to the open
// folder, so that a folder moved away and replaced by a link (or by another
// folder) while the run goes on is not written through: what was checked is
// what is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HeldFolder {
  int fd = -1;       // O_DIRECTORY descriptor, or -1 when nothing is held
  std::string path;  // as it was named when opened; for messages only

  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool held() const { return fd >= 0; }
  void release();
  // `path` + "/" + `name`: how an entry of the folder is named in messages.
  std::string entry_path(std::string_view name) const;
};

// Opens a folder the user named, following links as the user meant them.
// False with "failed to open folder: " + path + ": " + the system's reason.
bool hold_user_folder(const std::string& path, HeldFolder& held, std::string& err);

// Opens `path` as a job folder whose last name is never followed; with
// `create`, a missing folder is made first (its parent must exist). Fails
// with "symbolic link in place of a job folder, not followed: " + path,
// "not a folder in place of a job folder: " + path, or "failed to open job
// folder: " + path + ": " + the system's reason.
bool hold_job_folder(const std::string& path, bool create, HeldFolder& held, std::string& err);

// The same for the entry `name` of the held folder `parent`.
bool hold_job_folder_in(const HeldFolder& parent, const std::string& name, bool create,
                        HeldFolder& held, std::string& err);

// True when `held` still stands, as itself and not through a link, at
// `name` in `parent`; else false with "job folder was moved or replaced
// during the run: " + the entry's path. A job checks it before it reports
// success, so that its output is where the user looks for it.
bool still_at_its_name(const HeldFolder& parent, const std::string& name, const HeldFolder& held,
                       std::string& err);

// True when the folder that `held.path` names now (links followed, as
// hold_user_folder opened it) is `held` itself; else false with "job folder
// was moved or replaced during the run: " + held.path. For a folder the
// user named, whose own name or any folder above it may be replaced.
bool still_at_its_path(const HeldFolder& held, std::string& err);

// The names in the held folder ("." and ".." left out), in no order. False
// with "failed to list job folder: " + path + ": " + the system's reason.
bool list_held_folder(const HeldFolder& folder, std::vector<std::string>& names,
                      std::string& err);

// fsync of the held folder, so that its entries made, renamed or removed
// stay so after a crash; false with the reason in errno.
bool sync_held_folder(const HeldFolder& folder);
