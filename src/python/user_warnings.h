#pragma once
// Settings a Python caller gave that a job applies as given although they
// were likely meant otherwise reach the caller as UserWarnings, where a
// notebook shows them and a filter can make them errors.

#include <string>
#include <vector>

namespace vornix::python {

// One UserWarning per text, pointing at the caller's line. A warning that a
// filter turns into an error is raised (error_already_set) before the
// texts after it, so that the job it warns of does not run. Call with the
// interpreter lock held.
void warn_user(const std::vector<std::string>& texts);

}  // namespace vornix::python
