/*
 * Owns an open cache folder's descriptor, closed on destruction, and checks by device and inode
 * that its path still names that folder.
 */
#include "input/download_folder.h"

#include <sys/stat.h>
#include <unistd.h>

DownloadFolder::~DownloadFolder() {
  if (fd >= 0) ::close(fd);
}

bool download_folder_in_place(const DownloadFolder& folder, std::string& err) {
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.fd, &held) == 0 && ::stat(folder.path.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return true;
  }
  err = "job folder was moved or replaced during the run: " + folder.path;
  return false;
}
