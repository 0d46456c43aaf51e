#pragma once
// The bound on the `threads` setting of both jobs. The jobs start that many
// threads (and size tables by it) before they look at any input, so an
// absurd count such as 2^64 - 1 is refused with a message instead of
// exhausting the process; the bound is far above any machine's cores.

#include <cstdint>
#include <exception>
#include <string>

inline constexpr uint64_t kMostJobThreads = 4096;

// "threads must be at most 4096: N" for a count above the bound, else "".
inline std::string thread_count_fault(uint64_t threads) {
  if (threads <= kMostJobThreads) return "";
  return "threads must be at most " + std::to_string(kMostJobThreads) + ": " + std::to_string(threads);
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
