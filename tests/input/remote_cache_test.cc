// Cache file names of web inputs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/remote_cache.h"

namespace {

TEST(RemoteCache, HashIsMurmur64AWithTheFixedSeed) {
  // libstdc++ hashes strings with the same function and seed on 64-bit
  // targets, which gives an independent check of every tail length.
  std::string key;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(murmur_hash64a(key), std::hash<std::string>{}(key)) << key.size();
    key.push_back(static_cast<char>('a' + i * 37 % 200));
  }
  EXPECT_EQ(murmur_hash64a("https://h/d/a.jsonl"), std::hash<std::string>{}("https://h/d/a.jsonl"));
}

TEST(RemoteCache, SuffixComesFromTheUrlsLastName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/d/Train.JSONL.GZ?part=1", ".jsonl.gz"},
      {"https://h/d/x.json.xz#frag", ".json.xz"},
      {"https://h/d/x.ndjson", ".ndjson"},
      {"https://h/d/x.parquet", ".parquet"},
      {"https://h/d/data.txt", ".txt"},
      {"https://h/d/data.TXT", ".TXT"},
      {"https://h/d/", ".bin"},
      {"https://h/d/README", ".bin"},
      {"https://h/d/x.tar.gz", ".gz"},
      // Kept whole so the reader still sees the compression.
      {"https://h/d/x.ndjson.gz", ".ndjson.gz"},
      {"https://h/d/x.NDJSON.XZ", ".ndjson.xz"},
      {"https://h/d/a.b/c?x=y.jsonl", ".bin"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(remote_cache_suffix(url), want) << url;
}

TEST(RemoteCache, NamesAreMadeAndRecognisedInOnePlace) {
  const std::string key = "https://h/d/a.jsonl";
  const std::string name = remote_cache_file_name(key, ".jsonl");
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(murmur_hash64a(key)));
  EXPECT_EQ(name, std::string("remote_") + hex + ".jsonl");

  uint64_t hash = 0;
  std::string suffix;
  ASSERT_TRUE(parse_remote_cache_file_name(name, hash, suffix));
  EXPECT_EQ(hash, murmur_hash64a(key));
  EXPECT_EQ(suffix, ".jsonl");
  ASSERT_TRUE(parse_remote_cache_file_name("remote_0.bin", hash, suffix));
  EXPECT_EQ(hash, 0u);
  ASSERT_TRUE(parse_remote_cache_file_name("remote_ffffffffffffffff.ndjson.gz", hash, suffix));
  EXPECT_EQ(hash, ~uint64_t{0});
  EXPECT_EQ(suffix, ".ndjson.gz");

  for (const std::string& bad : std::vector<std::string>
       {"remote_.jsonl", "remote_0ab.jsonl", "remote_AB.jsonl", "remote_1ffffffffffffffff.bin",
        "remote_ab", "remote_ab.", "remote_ab.jsonl.part", "x_remote_ab.jsonl",
        ".tmp_" + name + ".123-4f"}) {
    EXPECT_FALSE(parse_remote_cache_file_name(bad, hash, suffix)) << bad;
  }
}

}  // namespace
