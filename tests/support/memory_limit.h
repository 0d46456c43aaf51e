#pragma once
// Runs a piece of a test in a forked child whose address space is capped,
// so a test can show that reading some input stays within a memory bound.

#include <cstddef>
#include <functional>
#include <ostream>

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

}  // namespace vornix_test
