// The chunk manifest (which run a folder's chunks belong to) and the chunk
// folder rules built on it: resume only over the same run, start afresh
// without resume, clear the leftovers of killed writers and nothing else.

#include "train/chunk_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/train_run.h"
#include "train/chunk_file.h"
#include "train/chunk_folder.h"
#include "train/chunk_names.h"

namespace {

namespace fs = std::filesystem;
using vornix_test::names_in;
using vornix_test::read_file;
using vornix_test::TempDir;
using vornix_test::write_file;

ChunkManifest sample_manifest() {
  ChunkManifest m;
  m.words = "byte_level";
  m.text_field = "meta.text";
  m.records_per_chunk = 5000;
  m.max_chars_per_doc = 20000;
  m.top_k = 200000;
  m.chunk_docs = 20000;
  m.local_cap = 819;
  m.inputs = {{"data/a b.jsonl", 123, -45}, {"https://example.org/c.jsonl.gz", 0, 7}};
  return m;
}

const char kSampleText[] =
    "vornix-chunk-manifest 2\n"
    "words byte_level\n"
    "text_field meta.text\n"
    "records_per_chunk 5000\n"
    "max_chars_per_doc 20000\n"
    "top_k 200000\n"
    "chunk_docs 20000\n"
    "local_cap 819\n"
    "inputs 2\n"
    "input 123 -45 data/a b.jsonl\n"
    "input 0 7 https://example.org/c.jsonl.gz\n";

TEST(ChunkManifest, Layout) { EXPECT_EQ(encode_chunk_manifest(sample_manifest()), kSampleText); }

TEST(ChunkManifest, RoundTripKeepsEveryByteOnItsLine) {
  ChunkManifest m = sample_manifest();
  m.text_field = std::string("a\nb%c\x7f\td\0e", 10);
  m.inputs[0].id = "x\ny\r%41 z";
  m.inputs[1].mtime = std::numeric_limits<int64_t>::min();
  m.inputs[1].size = std::numeric_limits<uint64_t>::max();
  const std::string text = encode_chunk_manifest(m);
  EXPECT_NE(text.find("text_field a%0Ab%25c%7F%09d%00e\n"), std::string::npos) << text;
  ChunkManifest back;
  ASSERT_TRUE(decode_chunk_manifest(text, back));
  EXPECT_EQ(first_manifest_difference(m, back), "");
  EXPECT_EQ(back.text_field, m.text_field);
  EXPECT_EQ(back.inputs[0].id, m.inputs[0].id);
  EXPECT_EQ(back.inputs[1].mtime, m.inputs[1].mtime);

  TempDir dir;
  std::string err;
  ASSERT_TRUE(write_chunk_manifest(dir.file("m"), m, err)) << err;
  ASSERT_TRUE(read_chunk_manifest(dir.file("m"), back, err)) << err;
  EXPECT_EQ(back.inputs[0].id, m.inputs[0].id);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"m"});  // no temporary file left
}

TEST(ChunkManifest, RefusesDamagedText) {
  const std::string good = kSampleText;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string damaged[] = {
      "",
      good.substr(0, good.size() - 1),  // last line without its line feed
      good.substr(0, good.rfind("input ")),  // an input line missing
      good + "input 1 1 extra\n",
      replaced("vornix-chunk-manifest 2", "vornix-chunk-manifest 3"),
      replaced("records_per_chunk 5000\n", ""),
      replaced("records_per_chunk 5000", "records_per_chunk +5000"),
      replaced("records_per_chunk 5000", "records_per_chunk 5000x"),
      replaced("records_per_chunk 5000", "records_per_chunk -5000"),
      replaced("records_per_chunk 5000", "records_per_chunk 99999999999999999999"),
      replaced("records_per_chunk 5000\nmax_chars_per_doc 20000",
               "max_chars_per_doc 20000\nrecords_per_chunk 5000"),
      // The version that recorded the thread count.
      replaced("records_per_chunk 5000\n", "records_per_chunk 5000\nthreads 8\n"),
      replaced("top_k 200000\nchunk_docs 20000", "chunk_docs 20000\ntop_k 200000"),
      replaced("text_field meta.text", "text_field meta%2"),
      replaced("text_field meta.text", "text_field meta%G1"),
      replaced("text_field meta.text", "textfield meta.text"),
      replaced("input 123 -45", "input 123"),
      replaced("input 123 -45", "input x -45"),
  };
  for (const std::string& text : damaged) {
    ChunkManifest m;
    EXPECT_FALSE(decode_chunk_manifest(text, m)) << text;
  }
  TempDir dir;
  ChunkManifest m;
  std::string err;
  EXPECT_FALSE(read_chunk_manifest(dir.file("absent"), m, err));
  EXPECT_EQ(err, "failed to read chunk manifest: " + dir.file("absent"));
  EXPECT_FALSE(write_chunk_manifest(dir.file("no/such/folder/m"), m, err));
  EXPECT_EQ(err, "failed to write chunk manifest: " + dir.file("no/such/folder/m") +
                     ": No such file or directory");
}

TEST(ChunkManifest, FirstDifferenceNamesTheField) {
  struct Case {
    void (*change)(ChunkManifest&);
    const char* difference;
  } cases[] = {
      {[](ChunkManifest& m) { m.words = "whitespace"; }, "word splitting was byte_level, now whitespace"},
      {[](ChunkManifest& m) { m.text_field = "text"; }, "text_field was \"meta.text\", now \"text\""},
      {[](ChunkManifest& m) { m.records_per_chunk = 100; }, "records_per_chunk was 5000, now 100"},
      {[](ChunkManifest& m) { m.max_chars_per_doc = 0; }, "max_chars_per_doc was 20000, now 0"},
      {[](ChunkManifest& m) { m.top_k = 10; }, "top_k was 200000, now 10"},
      {[](ChunkManifest& m) { m.chunk_docs = 1; }, "chunk_docs was 20000, now 1"},
      {[](ChunkManifest& m) { m.local_cap = 0; }, "local count cap (top_k, or max_memory_mb per thread) was 819, now 0"},
      {[](ChunkManifest& m) { m.inputs[1].id = "other.jsonl"; },
       "input 2 was https://example.org/c.jsonl.gz, now other.jsonl"},
      {[](ChunkManifest& m) { m.inputs[0].size = 124; }, "size of input 1 (data/a b.jsonl) was 123, now 124"},
      {[](ChunkManifest& m) { m.inputs[0].mtime = 0; }, "last-write time of input 1 (data/a b.jsonl) changed"},
      {[](ChunkManifest& m) { m.inputs.pop_back(); }, "number of inputs was 2, now 1"},
      {[](ChunkManifest& m) { m.inputs.push_back({"d", 1, 1}); }, "number of inputs was 2, now 3"},
  };
  for (const Case& c : cases) {
    ChunkManifest now = sample_manifest();
    c.change(now);
    EXPECT_EQ(first_manifest_difference(sample_manifest(), now), c.difference);
  }
  EXPECT_EQ(first_manifest_difference(sample_manifest(), sample_manifest()), "");
}

TEST(ChunkFolder, ManifestOfARun) {
  Config config;
  config.threads = 3;
  InputSource input;
  input.id = "https://user:secret@example.org/a.jsonl";
  input.size = 10;
  input.mtime = 20;
  ChunkManifest m = make_chunk_manifest(config, {input}, 99);
  EXPECT_EQ(m.words, "byte_level");
  EXPECT_EQ(m.local_cap, 99u);
  ASSERT_EQ(m.inputs.size(), 1u);
  EXPECT_EQ(m.inputs[0].id, "https://example.org/a.jsonl");  // no credentials on disk
  EXPECT_EQ(encode_chunk_manifest(m).find("secret"), std::string::npos);
  for (TrainerKind kind : {TrainerKind::bpe, TrainerKind::wordpiece, TrainerKind::unigram,
                           static_cast<TrainerKind>(7)}) {
    config.trainer = kind;
    EXPECT_EQ(make_chunk_manifest(config, {}, 0).words, "whitespace");
  }
}

// A chunk folder with an earlier run's manifest, two chunks, and files that
// are not the run's own.
struct EarlierRun {
  TempDir dir;
  Config config;
  ChunkManifest recorded = sample_manifest();

  EarlierRun() {
    config.chunk_dir = dir.file("chunks");
    fs::create_directories(config.chunk_dir);
    std::string err;
    EXPECT_TRUE(write_chunk_manifest(chunk_manifest_path(config.chunk_dir), recorded, err));
    for (uint64_t id : {0, 1}) EXPECT_TRUE(write_chunk_file(chunk_path_for_id(config, id), {{"w", 1}}, 1));
    for (const char* name : {"notes.txt", "chunk_1.cbk", "chunk_00000003.cbk.tmp", "vornix.lock",
                             "remote_inputs/remote_ab12.jsonl"}) {
      write_file(config.chunk_dir + "/" + name, "keep");
    }
    // Leftovers of a killed chunk writer and a killed manifest writer.
    write_file(config.chunk_dir + "/chunk_00000002.cbk.4242.0.tmp", "CBK2");
    write_file(config.chunk_dir + "/chunks.manifest.4242.7.tmp", "vornix");
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(config.chunk_dir)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool prepare(const ChunkManifest& run, std::string& err) const {
    return prepare_chunk_folder(config, inspect_chunk_folder(config.chunk_dir), run, err);
  }
};

const std::vector<std::string> kOthers = {"chunk_00000003.cbk.tmp", "chunk_1.cbk", "notes.txt",
                                          "remote_inputs", "vornix.lock"};

std::vector<std::string> with_others(std::vector<std::string> names) {
  names.insert(names.end(), kOthers.begin(), kOthers.end());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ChunkFolder, ResumeGoesOnOverTheSameRun) {
  EarlierRun folder;
  const ChunkFolderRecord found = inspect_chunk_folder(folder.config.chunk_dir);
  EXPECT_TRUE(found.has_manifest && found.manifest_read && found.has_chunks);
  std::string err;
  ASSERT_TRUE(folder.prepare(folder.recorded, err)) << err;
  EXPECT_EQ(folder.names(),
            with_others({"chunk_00000000.cbk", "chunk_00000001.cbk", "chunks.manifest"}));
}

TEST(ChunkFolder, ResumeRefusesChunksOfAnotherRun) {
  EarlierRun folder;
  const std::string before = read_file(chunk_manifest_path(folder.config.chunk_dir));
  ChunkManifest changed = folder.recorded;
  changed.inputs[0].size = 999;
  std::string err;
  EXPECT_FALSE(folder.prepare(changed, err));
  EXPECT_EQ(err,
            "cannot resume (its chunks were counted for another run: size of input 1 "
            "(data/a b.jsonl) was 123, now 999; set resume off to count afresh, or use another "
            "chunk_dir): " + folder.config.chunk_dir);
  // Nothing is touched, the dead writers' leftovers included: they go only
  // once a run goes on.
  EXPECT_EQ(read_file(chunk_manifest_path(folder.config.chunk_dir)), before);
  EXPECT_EQ(folder.names(),
            with_others({"chunk_00000000.cbk", "chunk_00000001.cbk", "chunk_00000002.cbk.4242.0.tmp",
                         "chunks.manifest", "chunks.manifest.4242.7.tmp"}));
}

TEST(ChunkFolder, ResumeRefusesChunksWithoutAReadableManifest) {
  for (bool damaged : {false, true}) {
    EarlierRun folder;
    const std::string path = chunk_manifest_path(folder.config.chunk_dir);
    if (damaged) {
      write_file(path, "vornix-chunk-manifest 2\nwords\n");
    } else {
      fs::remove(path);
    }
    std::string err;
    EXPECT_FALSE(folder.prepare(folder.recorded, err));
    EXPECT_TRUE(err.starts_with(damaged ? "cannot resume (failed to read chunk manifest: " + path
                                        : "cannot resume (the folder holds chunk files but no manifest"))
        << err;
    EXPECT_TRUE(fs::exists(chunk_path_for_id(folder.config, 1)));
  }
}

// Chunks batched by the thread count (manifest version 1) are never mixed
// with this version's.
TEST(ChunkFolder, ResumeRefusesChunksOfTheOlderBatchingRule) {
  EarlierRun folder;
  const std::string path = chunk_manifest_path(folder.config.chunk_dir);
  std::string old = encode_chunk_manifest(folder.recorded);
  old.replace(0, old.find('\n'), "vornix-chunk-manifest 1");
  old.insert(old.find("max_chars_per_doc"), "threads 8\n");
  write_file(path, old);
  std::string err;
  EXPECT_FALSE(folder.prepare(folder.recorded, err));
  EXPECT_EQ(err,
            "cannot resume (its chunks were counted by an older version, whose batches followed "
            "the thread count; set resume off to count afresh, or use another chunk_dir): " +
                folder.config.chunk_dir);
  EXPECT_EQ(read_file(path), old);
  EXPECT_TRUE(fs::exists(chunk_path_for_id(folder.config, 1)));
}

TEST(ChunkFolder, ResumeWithoutChunksTakesTheNewRun) {
  EarlierRun folder;
  fs::remove(chunk_path_for_id(folder.config, 0));
  fs::remove(chunk_path_for_id(folder.config, 1));
  ChunkManifest changed = folder.recorded;
  changed.top_k = 7;
  std::string err;
  ASSERT_TRUE(folder.prepare(changed, err)) << err;
  ChunkManifest now;
  ASSERT_TRUE(read_chunk_manifest(chunk_manifest_path(folder.config.chunk_dir), now, err));
  EXPECT_EQ(now.top_k, 7u);
}

TEST(ChunkFolder, FreshRunReplacesTheManifestAndEveryChunk) {
  EarlierRun folder;
  folder.config.resume = false;
  ChunkManifest changed = folder.recorded;
  changed.records_per_chunk = 1;
  std::string err;
  ASSERT_TRUE(folder.prepare(changed, err)) << err;
  EXPECT_EQ(folder.names(), with_others({"chunks.manifest"}));
  ChunkManifest now;
  ASSERT_TRUE(read_chunk_manifest(chunk_manifest_path(folder.config.chunk_dir), now, err));
  EXPECT_EQ(now.records_per_chunk, 1u);
  EXPECT_EQ(read_file(folder.config.chunk_dir + "/notes.txt"), "keep");
}

TEST(ChunkFolder, CreateReportsWhatItCouldNotMake) {
  TempDir dir;
  write_file(dir.file("file"), "x");
  std::string err;
  EXPECT_TRUE(create_chunk_folder(dir.file("a/b/c"), err));
  EXPECT_TRUE(create_chunk_folder(dir.file("a/b/c"), err));  // already there
  EXPECT_FALSE(create_chunk_folder(dir.file("file/sub"), err));
  EXPECT_EQ(err, "Failed to create chunk dir: " + dir.file("file/sub") + ": Not a directory");
}

}  // namespace
