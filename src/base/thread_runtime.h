#pragma once
// The first step of every thread a job starts. Where the C++ runtime was
// loaded with a module (a Python extension), the C library allocates each
// thread's share of the runtime's data on its first touch, and ends the
// whole process ("cannot allocate memory for thread-local data") when that
// allocation fails; claim_thread_runtime (base/job_threads.h) touches it
// early, but a thread started just as memory ran out fails right there.

#include <exception>

// Claims this thread's share of the runtime's data when memory allows:
// true once it is held (a std::bad_alloc thrown later is caught as any
// failure). False, with none of it touched, when memory is too short for
// it: the thread must then end without throwing or allocating (it may set
// flags, take a lock, move a string made for it beforehand), after telling
// its job through the job's error path. Never throws.
bool claim_new_thread_runtime() noexcept;

// Whether `e`, thrown by std::thread for a thread the system would not
// start, means the process has no room left for it: the system refused for
// want of resources (EAGAIN: a stack it could not map, or a limit on the
// count of threads), and a stack of the size new threads get cannot be
// mapped now either. The jobs then say "out of memory while starting ...".
bool thread_refused_for_memory(const std::exception& e) noexcept;
