/*
 * Fills in the thread count and batch size, and derives the table caps from max_memory_mb.
 * derive_train_caps divides the memory by config.threads, so the thread count chosen by
 * settle_counting_settings shapes the local cap.
 */
#include "train/train_caps.h"

#include <algorithm>

#include "base/config.h"
#include "base/job_threads.h"
#include "train/saturating.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBatchEntryBytes = 160;
constexpr uint64_t kPairEntryBytes = 80;
constexpr uint64_t kLeastPairEntries = 100000;
constexpr uint64_t kGlobalEntriesPerMiB = 6144;  // 1 MiB x 3 / 512

}  // namespace

uint64_t hardware_thread_count() { return std::min(usable_cpu_count(), kMostJobThreads); }

void settle_counting_settings(Config& config) {
  if (config.threads == 0) config.threads = hardware_thread_count();
  if (config.records_per_chunk == 0) config.records_per_chunk = 1;
}

TrainCaps derive_train_caps(Config& config) {
  TrainCaps caps;
  caps.local_cap = config.top_k;
  const uint64_t m = config.max_memory_mb;
  if (m == 0) return caps;
  const uint64_t bytes = saturating_mul(m, kMiB);
  const uint64_t per_thread = bytes / std::max<uint64_t>(config.threads, 1);
  if (per_thread >= kBatchEntryBytes) {
    // With 1024 MiB and 8 threads, per_thread is 134217728 bytes and q is 838860 entries; a
    // nonzero top_k below that wins instead.
    const uint64_t q = per_thread / kBatchEntryBytes;
    caps.local_cap = config.top_k == 0 ? q : std::min(config.top_k, q);
  }
  if (config.pair_max_entries == 0) {
    config.pair_max_entries = std::max(kLeastPairEntries, bytes / kPairEntryBytes);
  }
  caps.global_cap = saturating_mul(m, kGlobalEntriesPerMiB);
  return caps;
}
