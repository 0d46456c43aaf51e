#pragma once
// Makes one chosen allocation of the process fail, to show that a job
// survives running out of memory at any of its sizable allocations (buffers,
// texts, tables: what runs out first when memory is short), whichever thread
// makes it. Small ones are left alone: inside the standard library some sit
// where an exception cannot pass (libstdc++'s directory iteration), and when
// a few bytes cannot be had nothing can be done anyway. Replaces the global
// operator new (which also serves new[] and the nothrow forms), so include it
// in exactly one source file of a test program; sanitizer builds keep their
// own allocator and skip such tests.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vornix_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORNIX_TEST_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORNIX_TEST_OWN_NEW 0
#endif
#endif
#ifndef VORNIX_TEST_OWN_NEW
#define VORNIX_TEST_OWN_NEW 1
#endif

// Allocations of this many bytes or more are counted and may be made to fail.
inline constexpr std::size_t kSizableAllocation = 1024;

// Sizable allocations through operator new so far.
inline std::atomic<uint64_t> allocations_made{0};
// The allocation number that throws std::bad_alloc, once; 0 for none.
inline std::atomic<uint64_t> failing_allocation{0};

// False where operator new is the sanitizer's.
inline bool allocation_failure_works() { return VORNIX_TEST_OWN_NEW != 0; }

// The `n`th sizable allocation from now on fails (1: the next one).
inline void fail_allocation_after(uint64_t n) {
  failing_allocation.store(allocations_made.load() + n);
}

}  // namespace vornix_test

#if VORNIX_TEST_OWN_NEW
void* operator new(std::size_t size) {
  if (size >= vornix_test::kSizableAllocation &&
      vornix_test::allocations_made.fetch_add(1) + 1 == vornix_test::failing_allocation.load()) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#endif
