#include "base/thread_runtime.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/memory_limit.h"

namespace {

using vornix_test::CappedOutcome;
using vornix_test::give_back;
using vornix_test::take_all_memory;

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

// Whether the module at `path` has thread data that this thread has not been
// given yet: what makes the claim's walk of the loaded modules matter.
bool thread_data_still_unallocated(const char* path) {
  struct Search {
    const char* path;
    bool unallocated = false;
  } search{path};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        if (std::strcmp(info->dlpi_name, s.path) != 0) return 0;
        s.unallocated = info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr;
        return 1;
      },
      &search);
  return search.unallocated;
}

// A module loaded after start (as a Python extension and the C++ runtime it
// brings are) gets a thread's data on that thread's first touch, possibly
// long after the claim. Once the claim has held, memory used up meanwhile
// does not end the process at that touch: the block the claim set aside for
// it is still the thread's. Without it the C library ends the process there
// ("cannot allocate memory for thread-local data").
// The cap leaves room for the thread's own malloc arena (a reservation of
// 64 MiB or more); where none can be made, each block is mapped on its own
// and goes back to the system when freed.
TEST(ClaimNewThreadRuntime, KeepsALoadedModulesThreadDataForItsFirstTouch) {
  if (!vornix_test::address_space_cap_works()) GTEST_SKIP() << "no address-space cap here";
  const CappedOutcome outcome = vornix_test::run_with_address_space_cap(size_t{256} << 20, [] {
    void* module = dlopen(VORNIX_LAZY_THREAD_DATA, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    using Touch = int (*)();
    const auto touch = reinterpret_cast<Touch>(dlsym(module, "vornix_touch_lazy_thread_data"));
    if (touch == nullptr) return false;
    bool lazy = false;
    bool held = false;
    int touched = 0;
    std::thread thread([&] {
      lazy = thread_data_still_unallocated(VORNIX_LAZY_THREAD_DATA);
      held = claim_new_thread_runtime();
      void* taken = take_all_memory();
      touched = touch();
      give_back(taken);
    });
    thread.join();
    return lazy && held && touched == 1;
  });
  EXPECT_EQ(outcome, CappedOutcome::passed);
}

}  // namespace
