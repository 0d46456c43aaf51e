#include "base/thread_runtime.h"

#include <link.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <system_error>

#include "base/job_threads.h"

namespace {

// The blocks probed ahead of the claim: a headroom block, too large for the
// thread's cache, and one of each size the C library will ask for.
constexpr size_t kHeadroomBytes = size_t{64} << 10;
constexpr size_t kMostProbes = 16;
// Requests up to this size are kept in the C library's per-thread cache
// when freed, for this thread's next request of their size.
constexpr size_t kCachedRequestBytes = 1024;

struct Requests {
  size_t bytes[kMostProbes];
  size_t count = 0;
};

// The malloc request the C library makes for a module's thread data on a
// thread's first touch: the block alone when malloc's alignment suffices,
// else the block and its alignment, which it then aligns by hand.
size_t tls_request(const ElfW(Phdr) & segment) {
  const size_t align = segment.p_align;
  const bool plain = align == 0 || ((align & (align - 1)) == 0 && align <= alignof(max_align_t));
  return plain ? segment.p_memsz : segment.p_memsz + align;
}

// Collects, for every loaded module whose thread data this thread has not
// been given yet (those allocated on first touch), the size of that
// allocation. Walking the modules allocates nothing and touches no thread
// data.
int collect_request(dl_phdr_info* info, size_t size, void* data) {
  // A C library whose records lack the thread-data fields gives no size.
  if (size < offsetof(dl_phdr_info, dlpi_tls_data) + sizeof(info->dlpi_tls_data)) return 1;
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  Requests& requests = *static_cast<Requests*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_TLS) continue;
    const size_t bytes = tls_request(info->dlpi_phdr[i]);
    if (bytes > 0 && bytes <= kCachedRequestBytes && requests.count < kMostProbes) {
      requests.bytes[requests.count++] = bytes;
    }
  }
  return 0;
}

}  // namespace

bool claim_new_thread_runtime() noexcept {
  // Room at all: if this fails, the claim would.
  void* headroom = std::malloc(kHeadroomBytes);
  if (headroom == nullptr) return false;
  // Each block of a thread-data size, freed, waits in this thread's own
  // cache, where no other thread can take it, and the claim's allocation of
  // that size is given exactly that block: memory that other threads use up
  // meanwhile cannot fail it. (Without that cache, the headroom freed just
  // before the claim is what the claim finds.)
  Requests requests;
  dl_iterate_phdr(collect_request, &requests);
  for (size_t i = 0; i < requests.count; ++i) {
    void* block = std::malloc(requests.bytes[i]);
    if (block == nullptr) {
      std::free(headroom);
      return false;
    }
    std::free(block);
  }
  std::free(headroom);
  claim_thread_runtime();
  return true;
}

bool thread_refused_for_memory(const std::exception& e) noexcept {
  const auto* refusal = dynamic_cast<const std::system_error*>(&e);
  if (refusal == nullptr || refusal->code() != std::errc::resource_unavailable_try_again) {
    return false;
  }
  size_t stack = size_t{8} << 20;
  pthread_attr_t defaults;
  if (::pthread_getattr_default_np(&defaults) == 0) {
    ::pthread_attr_getstacksize(&defaults, &stack);
    ::pthread_attr_destroy(&defaults);
  }
  void* probe = ::mmap(nullptr, stack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return errno == ENOMEM;
  ::munmap(probe, stack);
  return false;
}
