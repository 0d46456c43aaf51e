#pragma once
// The counting settings a run settles before it starts: the thread count,
// the batch size, and the table caps derived from the memory cap.

#include <cstdint>

struct Config;

// Table-entry caps of one run; 0 means no cap.
struct TrainCaps {
  uint64_t local_cap = 0;   // entries one batch's table keeps
  uint64_t global_cap = 0;  // entries the merged table keeps
};

// The CPUs this process may run on (usable_cpu_count), at most
// kMostJobThreads.
uint64_t hardware_thread_count();

// Replaces `threads` 0 by hardware_thread_count() and `records_per_chunk` 0
// by 1.
void settle_counting_settings(Config& config);

// With M = max_memory_mb and T = threads (settled, at least 1): no cap on
// the merged table and the local cap top_k when M is 0; otherwise a
// per-thread share of M MiB at 160 bytes a batch-table entry caps the local
// table (unless the share is under 160 bytes), pair_max_entries 0 becomes
// the larger of 100000 and M MiB at 80 bytes an entry, and the merged table
// is capped at M x 6144 entries. Products saturate instead of wrapping.
TrainCaps derive_train_caps(Config& config);
