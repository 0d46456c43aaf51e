/*
 * Formats the text a job prints before and after its file phase: a banner of settings and job
 * facts, and a four-line summary of counts and throughput.
 */
#include "tokenize/job_report.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace vornix::tokenize {

namespace {

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string banner_text(const Args& settings, const JobBanner& b) {
  std::ostringstream out;
  // The classic locale keeps numbers free of grouping separators whatever the global locale is, so
  // the output is the same on every machine.
  out.imbue(std::locale::classic());
  out << "Files: " << b.input_files << "\n";
  out << "Threads(file-level): " << b.file_threads << "\n";
  if (b.encode_threads > 1) out << "Threads(in-file encode): " << b.encode_threads << "\n";
  out << "Token piece cache entries/worker: " << settings.cache_max_entries << "\n";
  if (settings.max_memory_mb != 0) {
    out << "Memory cap/worker: " << settings.max_memory_mb << " MiB\n";
  }
  out << "Prescan docs: " << on_off(settings.prescan_records) << "\n";
  out << "Append EOS per doc: " << on_off(settings.add_eos) << "\n";
  // The estimate appears only when the prescan ran and produced a nonzero total, since 0 means no
  // total.
  if (settings.prescan_records && b.total_docs != 0) {
    out << "Total docs (estimated): " << b.total_docs << "\n";
  }
  out << "Tokenizer model: " << b.model_name << "\n";
  out << "Tokenizer vocab: " << b.vocab_size << " (dtype=" << b.dtype_name << ")\n";
  out << "Output root: " << settings.out_dir << "\n";
  out << "Shard dir: " << b.shard_dir << "\n";
  out << "Completed list: " << b.completed_list_path << "\n";
  out << "Resume completed files: " << b.resume_records << "\n";
  out << "Input mode: " << b.input_mode << "\n";
  return out.str();
}

std::string summary_text(uint64_t docs, uint64_t skipped, uint64_t tokens, uint64_t shards,
                         const std::string& dtype_name, const std::string& shard_dir,
                         uint64_t reused_files, uint64_t input_files, double seconds) {
  // The clamp keeps the rates finite. A run measured at 0 seconds divides by 1e-9, so 5 docs would
  // show as 5e+09 docs/s rather than infinity.
  seconds = std::max(seconds, 1e-9);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "done. docs=" << docs << " skipped=" << skipped << " total_tokens=" << tokens << "\n";
  out << "shards=" << shards << " dtype=" << dtype_name << " out=" << shard_dir << "\n";
  out << "reused_files=" << reused_files << "/" << input_files << "\n";
  out << "throughput docs/s=" << static_cast<double>(docs) / seconds
      << " tok/s=" << static_cast<double>(tokens) / seconds << "\n";
  return out.str();
}

}  // namespace vornix::tokenize
