#pragma once
// The open cache folder that a run's downloads were checked in. The sources
// downloaded into it share it, so that it stays open while any of them may
// be read: the readers open a download by its name in this folder, never by
// its path, so that another folder put at the cache's path (or above it)
// after the downloads is never read.

#include <string>

struct DownloadFolder {
  int fd = -1;       // O_DIRECTORY descriptor, owned
  std::string path;  // the cache folder as it was named; for messages and the check

  DownloadFolder(int open_fd, std::string named) : fd(open_fd), path(std::move(named)) {}
  ~DownloadFolder();
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
};

// True when `folder.path` still names the open folder (links followed);
// else false with "job folder was moved or replaced during the run: " +
// folder.path. A job checks it after each download and before it reports
// success, so that what it read is what a later run finds there.
bool download_folder_in_place(const DownloadFolder& folder, std::string& err);
