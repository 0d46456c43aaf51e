// A module that a test loads after start: the C library gives each thread
// its thread data only on the thread's first touch, as it does for a Python
// extension's C++ runtime. The size is one no power-of-two request shares a
// cache bin with.
#include <cstring>

namespace {

struct ThreadData {
  char bytes[600];
  ThreadData() { std::memset(bytes, 1, sizeof bytes); }
};

thread_local ThreadData data;

}  // namespace

extern "C" int vornix_touch_lazy_thread_data() { return data.bytes[0]; }
