#pragma once
// Runs a piece of a test in a forked child whose address space is capped,
// so a test can show that reading some input stays within a memory bound.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace vornix_test {

enum class CappedOutcome {
  passed,  // body returned true
  failed,  // body returned false
  died,    // body crashed or was killed, running out of memory included
};

inline std::ostream& operator<<(std::ostream& out, CappedOutcome outcome) {
  return out << (outcome == CappedOutcome::passed   ? "passed"
                 : outcome == CappedOutcome::failed ? "failed"
                                                    : "died");
}

// Runs body in a forked child whose address space may grow by at most
// extra_bytes beyond what it has at the start, and which is killed after
// two minutes. The child shares nothing back but the outcome. In a
// sanitizer build the cap is left off, so the body still runs and is
// checked, only not for its memory.
CappedOutcome run_with_address_space_cap(size_t extra_bytes, const std::function<bool()>& body);

// False in a sanitizer build, where the cap is left off: a test whose point
// is that the cap is reached skips there.
bool address_space_cap_works();

// A whole job under the cap: `job` returns the job's result (0 success, 1
// failure) and its standard error goes to the file `log`. `passed` for 0,
// `failed` for 1; `died` for anything else, a signal included.
CappedOutcome run_job_with_address_space_cap(size_t extra_bytes, const std::string& log,
                                             const std::function<int()>& job);

// In a capped child: takes every block malloc still gives, largest first,
// chained through the blocks themselves so that holding them needs no
// further memory. give_back frees such a chain.
void* take_all_memory();
void give_back(void* chain);

}  // namespace vornix_test
