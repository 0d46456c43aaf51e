#pragma once
// Makes one chosen allocation of the process fail, to show that a job
// survives running out of memory at any of its sizable allocations (buffers,
// texts, tables: what runs out first when memory is short), whichever thread
// makes it. Small ones are left alone: inside the standard library some sit
// where an exception cannot pass (libstdc++'s directory iteration), and when
// a few bytes cannot be had nothing can be done anyway.
//
// Replaces the global operator new and delete (the array forms of the
// standard library call them), so include it in exactly one source file of
// a test program. They go to malloc and free, which the sanitizers still
// watch, so the failure paths run under them too.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vornix_test {

// Allocations of this many bytes or more are counted and may be made to fail.
inline constexpr std::size_t kSizableAllocation = 1024;

// Sizable allocations through operator new so far.
inline std::atomic<uint64_t> allocations_made{0};
// The allocation number that throws std::bad_alloc, once; 0 for none.
inline std::atomic<uint64_t> failing_allocation{0};

// The `n`th sizable allocation from now on fails (1: the next one).
inline void fail_allocation_after(uint64_t n) {
  failing_allocation.store(allocations_made.load() + n);
}

}  // namespace vornix_test

void* operator new(std::size_t size) {
  if (size >= vornix_test::kSizableAllocation &&
      vornix_test::allocations_made.fetch_add(1) + 1 == vornix_test::failing_allocation.load()) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

// Memory from the operator new above is malloc's, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
