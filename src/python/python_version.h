#pragma once
// The interpreter check made when the module is imported.

#include <string_view>

namespace vornix::python {

// True when `running` (the interpreter's version text, e.g. "3.11.7 (main,
// ...)") begins with `compiled` (e.g. "3.11") and the character after that
// prefix is not a decimal digit; the end of the text counts as not a digit,
// so "3.11" matches "3.11" and "3.11.2" but not "3.110.1" or "3.1".
bool python_version_compatible(std::string_view compiled, std::string_view running);

}  // namespace vornix::python
