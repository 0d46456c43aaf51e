// The automatic thread count: the CPUs the calling thread may run on, as
// `nproc` counts them, so that a job pinned to fewer CPUs than the machine
// has (taskset, a container's or a cluster slot's CPU set) starts no more
// workers than it can run.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "base/job_threads.h"

namespace {

// The CPUs of this thread's mask, in order; none on a machine whose mask is
// wider than a cpu_set_t.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// usable_cpu_count() on a thread of its own pinned to `cpus`; the mask of
// the test's own thread is left alone.
uint64_t count_when_pinned(const std::vector<int>& cpus) {
  uint64_t count = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) == 0) count = usable_cpu_count();
  });
  pinned.join();
  return count;
}

TEST(UsableCpuCount, CountsTheAffinityMask) {
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.empty()) GTEST_SKIP() << "the mask does not fit a cpu_set_t here";
  EXPECT_EQ(usable_cpu_count(), cpus.size());
  EXPECT_EQ(count_when_pinned({cpus.back()}), 1u);
  if (cpus.size() >= 3) {
    EXPECT_EQ(count_when_pinned({cpus.front(), cpus.back()}), 2u);
  }
}

}  // namespace
