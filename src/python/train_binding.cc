#include "python/train_binding.h"

#include <pybind11/stl.h>

#include "base/caught_failure.h"
#include "base/config.h"
#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build
#include "train/train_job.h"

namespace py = pybind11;

namespace vornix::python {

void train_binding(const Config& config, const std::vector<std::string>& inputs) {
  Config job = config;
  job.input_entries = inputs;
  std::string failure;
  int rc = 0;
  {
    py::gil_scoped_release release;
    // The job reports every failure by its result; nothing else may come
    // out of it but the RuntimeError below.
    try {
      rc = run_train(std::move(job), failure);
    } catch (...) {
      failure = caught_failure_message("training");
      rc = 1;
    }
  }
  if (rc == 0) return;
  py::object error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)("Vornix train failed");
  // Paths in the message may hold bytes that are not UTF-8.
  py::object note = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(failure.data(), static_cast<Py_ssize_t>(failure.size()), "replace"));
  if (note && py::hasattr(error, "add_note")) error.attr("add_note")(note);
  PyErr_SetObject(PyExc_RuntimeError, error.ptr());
  throw py::error_already_set();
}

void bind_train(py::module_& m) {
  m.def("train", &train_binding, py::arg("config"), py::arg("inputs") = std::vector<std::string>{},
        doc::train);
}

}  // namespace vornix::python
