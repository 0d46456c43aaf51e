/*
 * Emits each given text as a Python UserWarning, and stops at the first one that a warning filter
 * turns into an exception.
 */
#include "python/user_warnings.h"

#include "python/text_caster.h"

namespace py = pybind11;

namespace vornix::python {

void warn_user(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
  }
}

}  // namespace vornix::python
