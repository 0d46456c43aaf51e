#include "base/thread_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/memory_limit.h"

namespace {

using vornix_test::CappedOutcome;

// Takes every block malloc still gives, largest first, chained through the
// blocks themselves so that holding them needs no further memory.
void* take_all_memory() {
  void* chain = nullptr;
  for (size_t size = size_t{1} << 20; size >= sizeof(void*); size /= 2) {
    while (void* block = std::malloc(size)) {
      *static_cast<void**>(block) = chain;
      chain = block;
    }
  }
  return chain;
}

void give_back(void* chain) {
  while (chain != nullptr) {
    void* next = *static_cast<void**>(chain);
    std::free(chain);
    chain = next;
  }
}

// A thread that starts its work once memory is gone is refused, having
// allocated nothing, instead of the process ending; once memory is back the
// claim holds and the thread may throw and catch as any other.
TEST(ClaimNewThreadRuntime, RefusesWhenMemoryIsGoneAndHoldsOnceItIsBack) {
  if (!vornix_test::address_space_cap_works()) GTEST_SKIP() << "no address-space cap here";
  const CappedOutcome outcome = vornix_test::run_with_address_space_cap(size_t{64} << 20, [] {
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: memory gone, 2: refused or not, 3: memory back, 4: done
    bool refused = false;
    bool held = false;
    auto step = [&](int next) {
      std::lock_guard<std::mutex> lock(mutex);
      stage = next;
      changed.notify_all();
    };
    auto wait_for = [&](int wanted) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stage == wanted; });
    };
    std::thread thread([&] {
      wait_for(1);
      refused = !claim_new_thread_runtime();
      step(2);
      wait_for(3);
      held = claim_new_thread_runtime();
      try {
        throw std::runtime_error("caught");
      } catch (const std::exception&) {
      }
      step(4);
    });
    void* taken = take_all_memory();
    step(1);
    wait_for(2);
    give_back(taken);
    step(3);
    wait_for(4);
    thread.join();
    return refused && held;
  });
  EXPECT_EQ(outcome, CappedOutcome::passed);
}

}  // namespace
