#include "python/tokenize_binding.h"

#include <pybind11/stl.h>

#include "base/caught_failure.h"
#include "base/job_threads.h"
#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build
#include "python/job_failure.h"
#include "python/user_warnings.h"
#include "tokenize/run_tokenize.h"
#include "tokenize/settings_warnings.h"

namespace py = pybind11;

namespace vornix::python {

void tokenize_binding(const vornix::tokenize::Args& args, const std::vector<std::string>& inputs) {
  claim_thread_runtime();
  warn_user(vornix::tokenize::tokenize_settings_warnings(args, SettingNames::members));
  // The copy is made while the caller's record cannot change under it.
  vornix::tokenize::Args job_args = args;
  job_args.input_entries = inputs;
  job_args.resume_off = "resume = False";
  std::string failure;
  int result = 0;
  {
    py::gil_scoped_release release;
    // The job reports every failure by its result; nothing else may come
    // out of it but the RuntimeError below.
    try {
      result = vornix::tokenize::run_tokenize(job_args, failure);
    } catch (...) {
      failure = caught_failure_message("tokenizing");
      result = 1;
    }
  }
  if (result != 0) raise_job_failure("Vornix tokenize failed", failure);
}

void bind_tokenize(py::module_& m) {
  m.def("tokenize", &tokenize_binding, doc::tokenize, py::arg("args"),
        py::arg("inputs") = py::list());
}

}  // namespace vornix::python
