#include "python/train_binding.h"

#include <pybind11/stl.h>

#include <cstdio>

#include "base/caught_failure.h"
#include "base/config.h"
#include "base/job_threads.h"
#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build
#include "python/job_failure.h"
#include "python/user_warnings.h"
#include "train/train_job.h"
#include "train/train_settings_warnings.h"

namespace py = pybind11;

namespace vornix::python {

namespace {

constexpr const char* kNoInputs =
    "no input given: pass inputs=[...] to train, or set data_glob or data_list in the TrainConfig";

}  // namespace

void train_binding(const Config& config, const std::vector<std::string>& inputs) {
  claim_thread_runtime();
  // The job's own message names the program's keys and options.
  if (inputs.empty() && config.data_glob.empty() && config.data_list.empty()) {
    const std::string failure = kNoInputs;
    std::fprintf(stderr, "%s\n", failure.c_str());
    raise_job_failure("Vornix train failed", failure);
  }
  warn_user(train_settings_warnings(config, SettingNames::members));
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
  if (rc != 0) raise_job_failure("Vornix train failed", failure);
}

void bind_train(py::module_& m) {
  m.def("train", &train_binding, py::arg("config"), py::arg("inputs") = std::vector<std::string>{},
        doc::train);
}

}  // namespace vornix::python
