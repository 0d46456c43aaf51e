#pragma once
// The run signature: the settings that decide which ids a run writes for an
// input file, as one text. It heads the completion list, so a resume only
// continues work that was done under the same settings.

#include <cstdint>
#include <string>

namespace vornix::tokenize {

// One per run, filled by the job, read-only afterwards.
struct PartSignature {
  std::string tokenizer_fingerprint;  // make_tokenizer_fingerprint of tokenizer_path
  std::string text_field;
  uint64_t min_chars = 1;
  uint64_t max_chars = 20000;  // 0 = no cut
  int64_t bos_id = -1;         // -1: none
  int64_t eos_id = -1;         // -1: none
  uint32_t dtype_bytes = 2;    // shard element width, 2 or 4
};

// The key that matches paths and input ids: normalize_input_id of `path`.
std::string normalize_path_for_compare(const std::string& path);

namespace detail {

// "<path>|<size>|<mtime>" of the tokenizer file: its path resolved (made
// absolute, "." and ".." and links followed, so every spelling of one file
// gives the same), normalized for compare. The content is not read. Empty
// when the path cannot be resolved or the file's size or time read.
std::string make_tokenizer_fingerprint(const std::string& tokenizer_path);

// True when two fingerprints name one file as it was: the same size and
// time, and the same path or two paths of one file on disk (the earlier
// fingerprints held the path as spelt, joined to the working folder).
bool same_tokenizer_file(const std::string& a, const std::string& b);

// True when a list headed by signature `stored` is continued by a run of
// signature `now`: equal texts, or texts that differ only in fingerprints
// of the same tokenizer file.
bool same_run_signature(const std::string& stored, const std::string& now);

// "tokenizer_fingerprint=F;text_field=T;min_chars=N;max_chars=N;bos_id=N;
// eos_id=N;dtype_bytes=N" with no escaping. Pure.
std::string make_run_signature(const PartSignature& sig);

// Which settings differ between two signature texts, for a message:
// `name (was "A", now "B")` for each field that differs, joined by ", "
// (fingerprints of the same file do not differ). A text that is not a
// signature is shown whole.
std::string describe_signature_change(const std::string& before, const std::string& now);

}  // namespace detail
}  // namespace vornix::tokenize
