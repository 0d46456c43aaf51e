#pragma once
// How a failed job reaches Python: one RuntimeError whose text is fixed and
// whose note is the job's own failure line, so that the reason shows where
// the process's standard error does not (a notebook).

#include <string>
#include <string_view>

namespace vornix::python {

// Raises RuntimeError(`text`) with `failure` added as its note (bytes that
// are not UTF-8 replaced; no note when the line is empty). Call with the
// interpreter lock held.
[[noreturn]] void raise_job_failure(const char* text, std::string_view failure);

}  // namespace vornix::python
