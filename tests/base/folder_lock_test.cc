/*
 * Checks that one folder lock refuses a second holder while the first holds it. It also checks
 * that a killed holder leaves nothing behind and that a missing folder or a symlinked lock file
 * fails.
 */
#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_files.h"

namespace {

using vornix_test::TempDir;

TEST(FolderLock, SecondHolderIsRefusedUntilTheFirstReleases) {
  TempDir dir;
  FolderLock first;
  FolderLock second;
  std::string err;
  ASSERT_TRUE(first.acquire(dir.path().string(), err)) << err;
  // A trailing slash names the same folder, so the second holder is still refused.
  EXPECT_FALSE(second.acquire(dir.path().string() + "/", err));
  EXPECT_NE(err.find("another job is already using this folder"), std::string::npos) << err;
  first.release();
  err.clear();
  EXPECT_TRUE(second.acquire(dir.path().string(), err)) << err;
}

TEST(FolderLock, KilledHolderLeavesNoStaleLock) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The holder runs in a child process so that it can be killed without ever calling release.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock lock;
    std::string err;
    const char byte = lock.acquire(dir.path().string(), err) ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    // Keeps the child holding the lock until the parent kills it.
    pause();
    _exit(0);
  }
  char byte = 0;
  // Waits until the child reports that it has the lock, so the refusal below is not a race.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  FolderLock mine;
  std::string err;
  EXPECT_FALSE(mine.acquire(dir.path().string(), err));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Once the holder is killed and reaped, the lock is free again without any cleanup.
  EXPECT_TRUE(mine.acquire(dir.path().string(), err)) << err;
  close(ready[0]);
  close(ready[1]);
}

TEST(FolderLock, MissingFolderAndLinkedLockFileFail) {
  TempDir dir;
  FolderLock lock;
  std::string err;
  EXPECT_FALSE(lock.acquire(dir.file("absent"), err));
  EXPECT_NE(err.find("failed to open lock file"), std::string::npos) << err;
  // The lock path is made a symlink to a missing file. The acquire must fail and must not create
  // that file through the link.
  std::filesystem::create_symlink(dir.file("elsewhere"), folder_lock_path(dir.path().string()));
  err.clear();
  EXPECT_FALSE(lock.acquire(dir.path().string(), err));
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

}  // namespace
