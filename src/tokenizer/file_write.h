#pragma once
// Writing an output file so that a failure never leaves a truncated file
// behind a success, nor replaces a good file with a half-written one.

#include <string>
#include <string_view>

// The name of the file that `name` is a temporary of, when `name` has the
// form OutputFile gives its temporary files ("<target>.<pid>.<n>.tmp");
// false for every other name (and for the short form used beside targets
// with very long names, which does not say its target). A job that owns a
// folder removes such leftovers of a killed writer with this.
bool parse_output_temp_name(std::string_view name, std::string& target);

// One output file. The bytes go to a fresh temporary file in the target's
// folder, which replaces the target only when commit() has written, synced
// and closed it without error. A target that exists and is not a regular
// file (a device, a pipe) is written in place instead; a symbolic link is
// followed, so the file it names is replaced. No folder is created.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the target in place). False when
  // the folder is missing or not writable, or the target cannot be opened.
  bool open(const std::string& path);
  // Buffers `bytes`; a failed write is remembered and reported by commit().
  void write(std::string_view bytes);
  // Flushes, syncs and closes the file, then moves it into place. False
  // when any write, the sync, the close or the rename failed; the target is
  // then left as it was (in-place targets may hold part of the bytes).
  bool commit();

 private:
  bool flush_buffer();
  void discard();

  int fd_ = -1;
  bool failed_ = false;
  bool in_place_ = false;
  std::string target_;
  std::string temp_;
  std::string buffer_;
};
