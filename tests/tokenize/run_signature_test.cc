#include "tokenize/run_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cwd_guard.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vornix::tokenize;
using namespace vornix::tokenize::detail;
using vornix_test::TempDir;
using vornix_test::write_file;

TEST(RunSignature, FieldsInOrderWithoutEscaping) {
  EXPECT_EQ(make_run_signature(PartSignature{}),
            "tokenizer_fingerprint=;text_field=;min_chars=1;max_chars=20000;bos_id=-1;eos_id=-1;"
            "dtype_bytes=2");
  PartSignature sig;
  sig.tokenizer_fingerprint = "/data/tok/tokenizer.json|120|-5";
  sig.text_field = "a;b=c";
  sig.min_chars = 0;
  sig.max_chars = 0;
  sig.bos_id = 7;
  sig.eos_id = 0;
  sig.dtype_bytes = 4;
  EXPECT_EQ(make_run_signature(sig),
            "tokenizer_fingerprint=/data/tok/tokenizer.json|120|-5;text_field=a;b=c;min_chars=0;"
            "max_chars=0;bos_id=7;eos_id=0;dtype_bytes=4");
}

TEST(RunSignature, DescribesOnlyTheFieldsThatDiffer) {
  PartSignature a;
  a.tokenizer_fingerprint = "/t/tok.json|10|1";
  a.text_field = "text;min_chars=9";  // separators inside a field are not taken for fields
  PartSignature b = a;
  b.tokenizer_fingerprint = "/t/tok.json|10|2";
  b.max_chars = 100;
  EXPECT_EQ(describe_signature_change(make_run_signature(a), make_run_signature(b)),
            "tokenizer_fingerprint (was \"/t/tok.json|10|1\", now \"/t/tok.json|10|2\"), "
            "max_chars (was \"20000\", now \"100\")");
  EXPECT_EQ(describe_signature_change("garbage", make_run_signature(a)),
            "signature (was \"garbage\", now \"" + make_run_signature(a) + "\")");
}

TEST(TokenizerFingerprint, ResolvedPathSizeAndTime) {
  TempDir dir;
  const std::string real = fs::canonical(dir.path()).string();
  const std::string path = dir.file("tok.json");
  write_file(path, "12345");
  const int64_t mtime = static_cast<int64_t>(fs::last_write_time(path).time_since_epoch().count());
  const std::string expected = real + "/tok.json|5|" + std::to_string(mtime);
  EXPECT_EQ(make_tokenizer_fingerprint(path), expected);
  EXPECT_EQ(make_tokenizer_fingerprint(dir.file("absent.json")), "");

  // Every spelling of the file, links included, gives the same.
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(path, dir.path() / "link.json");
  vornix_test::CwdGuard cwd(dir.path());
  for (const char* spelling : {"tok.json", "./tok.json", "sub/../tok.json", ".//tok.json",
                               "link.json"}) {
    EXPECT_EQ(make_tokenizer_fingerprint(spelling), expected) << spelling;
  }

  // Touching the file (same content) changes it.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
  EXPECT_NE(make_tokenizer_fingerprint("tok.json"), expected);
}

// Fingerprints written with the path as spelt name the same file as the
// resolved one; another file, or the same one changed, does not.
TEST(TokenizerFingerprint, SameFileWhateverThePathSays) {
  TempDir dir;
  const std::string real = fs::canonical(dir.path()).string();
  write_file(dir.file("tok.json"), "12345");
  write_file(dir.file("other.json"), "54321");
  fs::create_directory(dir.path() / "x");
  const std::string now = make_tokenizer_fingerprint(dir.file("tok.json"));
  const std::string size_time = now.substr(now.find('|'));
  EXPECT_TRUE(same_tokenizer_file(real + "/./tok.json" + size_time, now));
  EXPECT_TRUE(same_tokenizer_file(real + "/x/../tok.json" + size_time, now));
  EXPECT_FALSE(same_tokenizer_file(real + "/other.json" + size_time, now));
  EXPECT_FALSE(same_tokenizer_file(real + "/gone.json" + size_time, now));
  EXPECT_FALSE(same_tokenizer_file(real + "/./tok.json|5|1", now));
  EXPECT_FALSE(same_tokenizer_file("no bars", now));

  PartSignature a;
  a.tokenizer_fingerprint = real + "/./tok.json" + size_time;
  PartSignature b = a;
  b.tokenizer_fingerprint = now;
  EXPECT_TRUE(same_run_signature(make_run_signature(a), make_run_signature(b)));
  b.max_chars = 100;
  EXPECT_FALSE(same_run_signature(make_run_signature(a), make_run_signature(b)));
  EXPECT_EQ(describe_signature_change(make_run_signature(a), make_run_signature(b)),
            "max_chars (was \"20000\", now \"100\")");
  EXPECT_FALSE(same_run_signature("garbage", make_run_signature(b)));
}

}  // namespace
