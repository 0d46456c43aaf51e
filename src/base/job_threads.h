#pragma once
// The bound on the `threads` setting of both jobs. The jobs start that many
// threads (and size tables by it) before they look at any input, so an
// absurd count such as 2^64 - 1 is refused with a message instead of
// exhausting the process; the bound is far above any machine's cores.

#include <cstdint>
#include <string>

inline constexpr uint64_t kMostJobThreads = 4096;

// "threads must be at most 4096: N" for a count above the bound, else "".
inline std::string thread_count_fault(uint64_t threads) {
  if (threads <= kMostJobThreads) return "";
  return "threads must be at most " + std::to_string(kMostJobThreads) + ": " + std::to_string(threads);
}
