/*
 * Writes each member of a Config as a "name=value" line into one string stream, with the two
 * string lists bracketed by a local lambda, so two records compare as text and a mismatch shows
 * the member.
 */
#pragma once
// Every member of a training Config as text, one "name=value" per line, so a
// test can compare whole records and see which member differs.

#include <sstream>
#include <string>

#include "base/config.h"

namespace vornix_test {

inline std::string config_text(const Config& c) {
  std::ostringstream out;
  // Seventeen significant digits make any two distinct double values print differently, so a
  // floating member that differs only slightly still shows up.
  out.precision(17);
  auto list = [&out](const char* name, const std::vector<std::string>& items) {
    out << name << "=[";
    // Each item is quoted and followed by a comma: {"a","b"} prints ["a","b",], and an empty list
    // prints [].
    for (const std::string& item : items) out << '"' << item << "\",";
    out << "]\n";
  };
  out << "env_path=" << c.env_path << "\ndata_glob=" << c.data_glob
      << "\ndata_list=" << c.data_list << '\n';
  list("input_entries", c.input_entries);
  out << "text_field=" << c.text_field << "\noutput_json=" << c.output_json
      << "\noutput_vocab=" << c.output_vocab << "\noutput_merges=" << c.output_merges
      << "\nunk_token=" << c.unk_token << '\n';
  list("special_tokens", c.special_tokens);
  // The trainer is printed as its integer value, not as a name.
  out << "trainer=" << static_cast<int>(c.trainer) << "\nvocab_size=" << c.vocab_size
      << "\nmin_freq=" << c.min_freq << "\nmin_pair_freq=" << c.min_pair_freq
      << "\nchunk_files=" << c.chunk_files << "\nchunk_docs=" << c.chunk_docs
      << "\ntop_k=" << c.top_k << "\nmax_chars_per_doc=" << c.max_chars_per_doc
      << "\nthreads=" << c.threads << "\nprogress_interval_ms=" << c.progress_interval_ms
      << "\nmax_memory_mb=" << c.max_memory_mb << "\npair_max_entries=" << c.pair_max_entries
      << "\nrecords_per_chunk=" << c.records_per_chunk << "\nqueue_capacity=" << c.queue_capacity
      << "\nmax_token_length=" << c.max_token_length
      << "\nunigram_em_iters=" << c.unigram_em_iters
      << "\nunigram_seed_multiplier=" << c.unigram_seed_multiplier
      << "\nunigram_prune_ratio=" << c.unigram_prune_ratio
      << "\nwordpiece_continuing_prefix=" << c.wordpiece_continuing_prefix
      << "\nprescan_records=" << c.prescan_records << "\nchunk_dir=" << c.chunk_dir
      << "\nresume=" << c.resume << "\nwrite_vocab=" << c.write_vocab
      << "\nwrite_merges=" << c.write_merges << '\n';
  return out.str();
}

}  // namespace vornix_test
