#include "python/job_failure.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace vornix::python {

void raise_job_failure(const char* text, std::string_view failure) {
  py::object error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(text);
  if (!failure.empty()) {
    // Paths in the message may hold bytes that are not UTF-8.
    py::object note = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(failure.data(), static_cast<Py_ssize_t>(failure.size()), "replace"));
    if (note && py::hasattr(error, "add_note")) error.attr("add_note")(note);
    PyErr_Clear();
  }
  PyErr_SetObject(PyExc_RuntimeError, error.ptr());
  throw py::error_already_set();
}

}  // namespace vornix::python
