// A chunk writer that fails at any byte leaves no file, or the old one, under
// the chunk's name, and no temporary file beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/memory_limit.h"
#include "support/test_files.h"
#include "train/chunk_file.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::names_in;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

// write_chunk_file with every write past `limit` bytes failing.
bool write_with_size_limit(const std::string& path, const ChunkCounts& counts, uint64_t limit) {
  const vornix_test::FileSizeLimit guard(limit);
  return write_chunk_file(path, counts, 3);
}

TEST(ChunkWriteFault, FailureAtAnyByteLeavesNoPartFile) {
  ChunkCounts counts;
  for (int i = 0; i < 50; ++i) counts["word" + std::to_string(i)] = static_cast<uint32_t>(i);
  std::string expected;
  ASSERT_TRUE(encode_chunk_file(counts, 3, expected));
  const std::string old_bytes = "an older chunk";

  for (const bool had_old_file : {false, true}) {
    for (uint64_t limit = 0; limit <= expected.size(); ++limit) {
      TempDir dir;
      const std::string path = dir.file("chunk_00000000.cbk");
      if (had_old_file) write_file(path, old_bytes);
      const bool ok = write_with_size_limit(path, counts, limit);
      EXPECT_EQ(ok, limit == expected.size()) << "limit " << limit;
      const std::vector<std::string> names = names_in(dir);
      if (ok) {
        EXPECT_EQ(read_file(path), expected);
      } else if (had_old_file) {
        EXPECT_EQ(read_file(path), old_bytes) << "limit " << limit;
      } else {
        EXPECT_FALSE(fs::exists(path)) << "limit " << limit;
      }
      EXPECT_EQ(names.size(), (ok || had_old_file) ? 1u : 0u) << "limit " << limit;
    }
  }
}

TEST(ChunkWriteFault, MissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(write_chunk_file(dir.file("no/such/chunk_00000000.cbk"), {{"a", 1}}, 1));
}

// A chunk that cannot be compressed for want of memory fails with that
// reason (errno ENOMEM, which the job's message names), leaving no file.
// Memory is gone but for 32 KiB of small blocks: room for the chunk's own
// bytes, none for the compressor's window.
TEST(ChunkWriteFault, NoMemoryToCompressFailsWithTheReason) {
  if (!vornix_test::address_space_cap_works()) GTEST_SKIP() << "no address-space cap here";
  TempDir dir;
  const std::string path = dir.file("chunk_00000000.cbk");
  const ChunkCounts counts = {{"a", 1}};
  const auto outcome = vornix_test::run_with_address_space_cap(size_t{64} << 20, [&] {
    void* kept = nullptr;
    for (int i = 0; i < 64; ++i) {
      void* block = std::malloc(512);
      if (block == nullptr) return false;
      *static_cast<void**>(block) = kept;
      kept = block;
    }
    void* taken = vornix_test::take_all_memory();
    vornix_test::give_back(kept);
    errno = 0;
    const bool written = write_chunk_file(path, counts, 1);
    const int reason = errno;
    vornix_test::give_back(taken);
    return !written && reason == ENOMEM;
  });
  EXPECT_EQ(outcome, vornix_test::CappedOutcome::passed);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
