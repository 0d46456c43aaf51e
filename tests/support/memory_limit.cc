#include "support/memory_limit.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vornix_test {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORNIX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORNIX_TEST_SANITIZED 1
#endif

// The process's current virtual size in bytes, or 0 when unknown.
size_t virtual_size() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Sanitizers reserve address space up front, so a cap would say nothing
// about the code.
constexpr bool kCapUnusable =
#ifdef VORNIX_TEST_SANITIZED
    true;
#else
    false;
#endif

}  // namespace

CappedOutcome run_with_address_space_cap(size_t extra_bytes, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlim_t limit = virtual_size() + extra_bytes;
    const rlimit cap{limit, limit};
    if (!kCapUnusable && ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
    // A body that hangs (waiting on a pipe nobody writes again, say) ends
    // as a failure instead of stalling the suite.
    ::alarm(120);
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return CappedOutcome::died;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return CappedOutcome::died;
  return WEXITSTATUS(status) == 0 ? CappedOutcome::passed : CappedOutcome::failed;
}

bool address_space_cap_works() { return !kCapUnusable; }

CappedOutcome run_job_with_address_space_cap(size_t extra_bytes, const std::string& log,
                                             const std::function<int()>& job) {
  return run_with_address_space_cap(extra_bytes, [&] {
    // One malloc arena: a thread's own arena reserves 64 MiB of address
    // space wherever it happens to fit, which would make the room the cap
    // leaves depend on chance.
    ::mallopt(M_ARENA_MAX, 1);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(4);
    const int rc = job();
    if (rc != 0 && rc != 1) ::_exit(5);
    return rc == 0;
  });
}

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

}  // namespace vornix_test
