/*
 * These tests check OutputFile and the helpers around its temporary files. OutputFile writes into
 * a temporary named "<target>.<pid>.<n>.tmp" in the same folder, and the target only changes when
 * commit succeeds. Dropping the object without a commit leaves the old content and removes the
 * temporary. A user-named path is followed through links, and devices are written in place. A
 * job-owned name is replaced, never followed. parse_output_temp_name reads such a name back into
 * its target and pid, and remove_stale_output_temps deletes temporaries whose writers can no
 * longer be working. Failures are reported as false, with the cause left in errno.
 */
#include "tokenizer/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::FileSizeLimit;
using vornix_test::names_in;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// The result of write is not checked here, so a failed write has to surface as a failed commit.
// FailedWriteKeepsTheOldFile depends on that.
bool write_whole(const std::string& path, const std::string& bytes) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write(bytes);
  return out.commit();
}

TEST(OutputFile, ReplacesOnlyOnCommit) {
  TempDir dir;
  const std::string path = dir.file("out.json");
  write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    out.write("new");
    EXPECT_EQ(read_file(path), "old");  // nothing visible before commit
  }
  // Dropped without commit: the old file stays and no temporary is left.
  EXPECT_EQ(read_file(path), "old");
  // Destroying an uncommitted OutputFile removes its temporary, so the folder holds only the
  // original name again.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});

  const std::string big(3 << 20, 'z');  // several buffer flushes
  ASSERT_TRUE(write_whole(path, big));
  EXPECT_EQ(read_file(path), big);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});
  // The 0640 mode set before the first write survives the replacement, so the new file takes over
  // the old file's permission bits.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // An empty write to a name that does not exist yet still creates an empty file.
  ASSERT_TRUE(write_whole(dir.file("fresh"), ""));
  EXPECT_EQ(read_file(dir.file("fresh")), "");
}

TEST(OutputFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("out.json");
  write_file(path, "good");
  bool ok = true;
  {
    // The write is done while a FileSizeLimit of 4096 is in scope, so writing 100000 bytes fails
    // and commit returns false before the target is touched.
    const FileSizeLimit limit(4096);
    ok = write_whole(path, std::string(100000, 'x'));
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file(path), "good");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.json"});
}

// For a user-named path, a symlink is written through: the link stays and the file it points to
// gets the bytes. Character devices are opened in place, so /dev/null accepts the data and
// /dev/full makes commit fail without replacing the device.
TEST(OutputFile, FollowsLinksAndWritesDevicesInPlace) {
  TempDir dir;
  write_file(dir.file("real"), "old");
  fs::create_symlink(dir.file("real"), dir.file("link"));
  ASSERT_TRUE(write_whole(dir.file("link"), "new"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(read_file(dir.file("real")), "new");

  ASSERT_TRUE(write_whole("/dev/null", "discarded"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(write_whole("/dev/full", "x"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(OutputFile, JobOwnedNamesAreReplacedNeverFollowed) {
  TempDir dir;
  write_file(dir.file("victim"), "victim");
  fs::create_symlink(dir.file("victim"), dir.file("owned"));
  OutputFile out;
  // With job_owned, an existing symlink at the name is replaced by a regular file, and the file it
  // pointed to keeps its content.
  ASSERT_TRUE(out.open(dir.file("owned"), OutputName::job_owned));
  out.write("new");
  ASSERT_TRUE(out.commit());
  EXPECT_FALSE(fs::is_symlink(dir.file("owned")));
  EXPECT_EQ(read_file(dir.file("owned")), "new");
  EXPECT_EQ(read_file(dir.file("victim")), "victim");

  // A pipe is not opened (which would wait for a reader), only replaced.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(out.open(dir.file("pipe"), OutputName::job_owned));
  out.write("file");
  ASSERT_TRUE(out.commit());
  // symlink_status looks at the name itself, so this proves the fifo was replaced and not written
  // through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("pipe"))));
  EXPECT_EQ(read_file(dir.file("pipe")), "file");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"owned", "pipe", "victim"}));
}

TEST(OutputFile, AFailureLeavesItsReasonInErrno) {
  TempDir dir;
  OutputFile out;
  errno = 0;
  // A missing folder makes open fail with ENOENT left in errno.
  EXPECT_FALSE(out.open(dir.file("no/such/folder/file")));
  EXPECT_EQ(errno, ENOENT);
  bool ok = true;
  {
    const FileSizeLimit limit(4096);
    errno = 0;
    ok = write_whole(dir.file("big"), std::string(100000, 'x'));
    EXPECT_EQ(errno, EFBIG);
  }
  EXPECT_FALSE(ok);
  out.write("x");
  // errno is set to a nonzero value first, to show that a commit failing without any system call
  // resets it to 0.
  errno = EBADF;
  EXPECT_FALSE(out.commit());  // never opened: no system call failed
  EXPECT_EQ(errno, 0);
  // system_reason gives ": " followed by the system's message for the code, and an empty string
  // for 0.
  EXPECT_EQ(system_reason(EFBIG), ": File too large");
  EXPECT_EQ(system_reason(0), "");
}

TEST(OutputFile, LongNamesStillGetATemporary) {
  TempDir dir;
  // A 250-byte name plus ".<pid>.<n>.tmp" would pass the usual 255-byte limit on one name, yet the
  // write must still succeed and leave only the target behind.
  const std::string path = dir.file(std::string(250, 'n'));
  ASSERT_TRUE(write_whole(path, "x"));
  EXPECT_EQ(read_file(path), "x");
  EXPECT_EQ(names_in(dir).size(), 1u);
}

TEST(OutputFile, CommitWithoutOpenFails) {
  OutputFile out;
  out.write("x");
  EXPECT_FALSE(out.commit());
  TempDir dir;
  // A failed open leaves the object unopened, so commit still fails.
  EXPECT_FALSE(out.open(dir.file("no/such/folder/file")));
  EXPECT_FALSE(out.commit());
}

}  // namespace

namespace {

TEST(OutputFile, TemporaryNamesParseBackToTheirTarget) {
  // The name of a live temporary, as the file system shows it.
  TempDir dir;
  OutputFile out;
  // While open, the temporary is the only entry in the folder, so names[0] is its real on-disk
  // name.
  ASSERT_TRUE(out.open(dir.file("chunk_00000003.cbk")));
  const std::vector<std::string> names = names_in(dir);
  ASSERT_EQ(names.size(), 1u);
  std::string target;
  ASSERT_TRUE(parse_output_temp_name(names[0], target)) << names[0];
  EXPECT_EQ(target, "chunk_00000003.cbk");

  struct Case {
    const char* name;
    const char* target;  // nullptr: not a temporary name
  } cases[] = {
      {"a.json.12.0.tmp", "a.json"},
      {"x.1.2.tmp", "x"},
      {"a.json.tmp", nullptr},
      {"a.json.12.tmp", nullptr},
      {"a.json.12.x.tmp", nullptr},
      {"a.json.1a.0.tmp", nullptr},
      {".12.0.tmp", nullptr},
      {".vornix.12.0.tmp", nullptr},  // the short form names no target
      {"a.json.12.0.tmpx", nullptr},
      {"a.json", nullptr},
  };
  // When parsing fails, the output argument must stay untouched; the "unchanged" sentinel checks
  // this.
  for (const Case& c : cases) {
    std::string got = "unchanged";
    EXPECT_EQ(parse_output_temp_name(c.name, got), c.target != nullptr) << c.name;
    EXPECT_EQ(got, c.target != nullptr ? c.target : "unchanged") << c.name;
  }
  uint64_t pid = 0;
  // The optional third argument receives the pid field, here 4321.
  ASSERT_TRUE(parse_output_temp_name("a.json.4321.7.tmp", target, &pid));
  EXPECT_EQ(pid, 4321u);
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  // The child exits at once and is reaped, so the returned pid names no running process, barring
  // reuse of the id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// For example, ("tokenizer.json", 4321, 7) gives "tokenizer.json.4321.7.tmp".
std::string temp_name(const std::string& target, pid_t pid, int n) {
  return target + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

TEST(OutputTemps, OnlyTemporariesOfEndedWritersOfTheTargetGo) {
  TempDir dir;
  const std::string target = dir.file("tokenizer.json");
  write_file(target, "output");
  // A writer killed before its commit leaves its temporary behind.
  const pid_t killed = ::fork();
  if (killed == 0) {
    OutputFile out;
    if (out.open(target)) {
      out.write(std::string(2 << 20, 'p'));
      ::kill(::getpid(), SIGKILL);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  // WIFSIGNALED separates the intended kill from the _exit(1) path taken when open fails.
  ASSERT_TRUE(WIFSIGNALED(status));
  const pid_t ended = ended_process();
  write_file(dir.file(temp_name("tokenizer.json", ended, 3)), "stale");
  // Kept: writers that may still be at work (this process, a live one, one
  // whose file is locked), and every name that is not a temporary of the target.
  const std::vector<std::string> kept = {
      "tokenizer.json",
      temp_name("tokenizer.json", ::getpid(), 0),
      temp_name("tokenizer.json", ::getppid(), 0),
      temp_name("tokenizer.json", ended, 4),  // locked below
      "tokenizer.json.tmp",
      "tokenizer.json." + std::to_string(ended) + ".tmp",
      "tokenizer.json." + std::to_string(ended) + ".x.tmp",
      "tokenizer.json.0.1.tmp",
      "tokenizer.json.99999999999999999999.1.tmp",
      temp_name("vocab.json", ended, 0),
      temp_name("tokenizer.jsonx", ended, 0),
      temp_name("xtokenizer.json", ended, 0),
      temp_name(".vornix", ended, 0),
      temp_name("tokenizer.json", ended, 5) + "x",
  };
  for (const std::string& name : kept) {
    if (name != "tokenizer.json") write_file(dir.file(name), "keep");
  }
  // An exclusive flock held on kept[3] marks its writer as still at work, even though that pid has
  // ended.
  const int locked = ::open(dir.file(kept[3]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  // A directory and a symlink that carry temporary names must survive, and so must the file the
  // symlink points to.
  fs::create_directory(dir.file(temp_name("tokenizer.json", ended, 6)));
  write_file(dir.file("elsewhere"), "not ours");
  fs::create_symlink(dir.file("elsewhere"), dir.file(temp_name("tokenizer.json", ended, 7)));

  remove_stale_output_temps(target, OutputName::user_named);
  ::close(locked);
  // The only names removed are the killed child's temporary and the unlocked ended.3 file.
  std::vector<std::string> expected = kept;
  expected.push_back(temp_name("tokenizer.json", ended, 6));
  expected.push_back(temp_name("tokenizer.json", ended, 7));
  expected.push_back("elsewhere");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(read_file(dir.file("elsewhere")), "not ours");
  EXPECT_EQ(read_file(target), "output");

  // In a folder that the job holds, every writer of its names is gone.
  remove_stale_output_temps(target, OutputName::job_owned);
  for (const std::string& name :
       {temp_name("tokenizer.json", ::getpid(), 0), temp_name("tokenizer.json", ::getppid(), 0),
        temp_name("tokenizer.json", ended, 4)}) {
    EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  }
  EXPECT_TRUE(fs::exists(dir.file("tokenizer.json.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir.file(temp_name("tokenizer.json", ended, 7))));
}

TEST(OutputTemps, ALinkedTargetIsCleanedWhereItsTemporariesAre) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  write_file(dir.file("real/out.json"), "x");
  fs::create_symlink(dir.file("real/out.json"), dir.file("link.json"));
  const pid_t ended = ended_process();
  write_file(dir.file("real/" + temp_name("out.json", ended, 0)), "stale");
  write_file(dir.file(temp_name("link.json", ended, 0)), "not beside the target");
  // The link is resolved first, so the stale temporary next to real/out.json goes, while the one
  // named after the link in the link's own folder stays.
  remove_stale_output_temps(dir.file("link.json"), OutputName::user_named);
  EXPECT_FALSE(fs::exists(dir.file("real/" + temp_name("out.json", ended, 0))));
  EXPECT_TRUE(fs::exists(dir.file(temp_name("link.json", ended, 0))));
}

}  // namespace
