#include "python/tokenize_binding.h"

#include <pybind11/stl.h>

#include <stdexcept>

#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build
#include "tokenize/run_tokenize.h"

namespace py = pybind11;

namespace vornix::python {

void tokenize_binding(const vornix::tokenize::Args& args, const std::vector<std::string>& inputs) {
  // The copy is made while the caller's record cannot change under it.
  vornix::tokenize::Args job_args = args;
  job_args.input_entries = inputs;
  int result = 0;
  {
    py::gil_scoped_release release;
    // The job reports every failure by its result; nothing else may come
    // out of it but the RuntimeError below.
    try {
      result = vornix::tokenize::run_tokenize(job_args);
    } catch (...) {
      result = 1;
    }
  }
  if (result != 0) throw std::runtime_error("Vornix tokenize failed");
}

void bind_tokenize(py::module_& m) {
  m.def("tokenize", &tokenize_binding, doc::tokenize, py::arg("args"),
        py::arg("inputs") = py::list());
}

}  // namespace vornix::python
