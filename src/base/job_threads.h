#pragma once
// The bound on the `threads` setting of both jobs, and the count that
// `threads` 0 stands for. The jobs start that many threads (and size tables
// by it) before they look at any input, so an absurd count such as
// 2^64 - 1 is refused with a message instead of exhausting the process; the
// bound is far above any machine's cores.

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

inline constexpr uint64_t kMostJobThreads = 4096;

// "threads must be at most 4096: N" for a count above the bound, else "".
inline std::string thread_count_fault(uint64_t threads) {
  if (threads <= kMostJobThreads) return "";
  return "threads must be at most " + std::to_string(kMostJobThreads) + ": " + std::to_string(threads);
}

// The CPUs the calling thread may run on: those of its affinity mask, as
// `nproc` counts them, so that `threads` 0 under taskset, a container's CPU
// set or a cluster slot starts no more workers than can run. The set is
// sized for the machine (a fixed cpu_set_t holds only 1024 CPUs); when the
// mask cannot be read, the platform's hardware thread count; at least 1.
inline uint64_t usable_cpu_count() {
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool read = ::sched_getaffinity(0, bytes, set) == 0;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    const bool too_small = !read && errno == EINVAL;
    CPU_FREE(set);
    if (read) return count > 0 ? static_cast<uint64_t>(count) : 1;
    // EINVAL: the kernel's mask is wider than the set; try a larger one.
    if (!too_small) break;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

// Call first thing on every thread a job starts, and on the calling thread
// as a job or an encoding call begins. The C++ runtime's per-thread data
// (the exception globals a throw touches) lives in a library loaded with
// this module, so the C library allocates a thread's share of it on the
// first touch and ends the process when that allocation fails; touched
// here, while memory is still there, a later std::bad_alloc is thrown and
// caught as any failure instead of aborting.
inline void claim_thread_runtime() noexcept {
  // A volatile store, so that the call (declared pure) is not dropped.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}
