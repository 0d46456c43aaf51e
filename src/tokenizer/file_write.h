#pragma once
// Writing an output file so that a failure never leaves a truncated file
// behind a success, nor replaces a good file with a half-written one.

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>

// What stands at an output's name, and so how OutputFile treats it.
enum class OutputName {
  // A path the user named: a symbolic link is followed (the file it names
  // is replaced), and a device or pipe is written in place.
  user_named,
  // A name a job makes in a folder of its own: nothing that stands there is
  // followed or opened; the temporary file, made in the name's own folder,
  // replaces the entry.
  job_owned,
};

// The name of the file that `name` is a temporary of, when `name` has the
// form OutputFile gives its temporary files ("<target>.<pid>.<n>.tmp");
// false for every other name (and for the short form used beside targets
// with very long names, which does not say its target). `pid`, when given,
// gets the writer's process id (UINT64_MAX when the digits overflow).
bool parse_output_temp_name(std::string_view name, std::string& target, uint64_t* pid = nullptr);

// Removes the temporary files that killed writers of `path` left (regular
// files whose names parse_output_temp_name gives `path`'s name, in the
// folder where OutputFile::open(path, kind) puts them), and nothing else.
// Never one that a writer holds open (a writer locks its temporary). A
// user-named path may sit in any folder, so there a temporary is also kept
// while its process id belongs to this process or to any live one; in a
// job's own folder, which the job holds under its lock, that test is left
// out. Best effort: what cannot be removed stays.
void remove_stale_output_temps(const std::string& path, OutputName kind);

// The same for the job-owned file `name` of the folder open as `dir_fd`.
void remove_stale_output_temps_in(int dir_fd, const std::string& name);

// ": " + the system's text for `error` (an errno value), or "" for 0: the
// reason at the end of a message that names what failed.
std::string system_reason(int error);

// One output file. The bytes go to a fresh temporary file in the target's
// folder, which replaces the target only when commit() has written, synced
// and closed it without error. No folder is created. When open() or
// commit() returns false, errno holds the reason (0 when no system call
// failed).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens a user-named device in place).
  // False when the folder is missing or not writable, or the target cannot
  // be opened.
  bool open(const std::string& path, OutputName kind = OutputName::user_named);
  // A job-owned file `name` (no '/') of the folder open as `dir_fd`, which
  // stays open until commit(): the temporary is made, and renamed over the
  // name, inside that folder, wherever it has been moved meanwhile.
  bool open_in(int dir_fd, const std::string& name);
  // Buffers `bytes`; a failed write is remembered and reported by commit().
  void write(std::string_view bytes);
  // Flushes, syncs and closes the file, then moves it into place. False
  // when any write, the sync, the close or the rename failed; the target is
  // then left as it was (in-place targets may hold part of the bytes).
  bool commit();

 private:
  bool open_at(int dir_fd, const std::string& path, OutputName kind);
  bool flush_buffer();
  void discard();

  int fd_ = -1;
  int dir_fd_ = AT_FDCWD;  // or the folder given to open_in
  bool failed_ = false;
  bool in_place_ = false;
  int error_ = 0;  // errno of the first failed step
  std::string target_;
  std::string temp_;
  std::string buffer_;
};
