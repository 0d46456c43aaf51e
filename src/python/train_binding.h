#pragma once
// The Python function train(config, inputs=[]): the training job.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

struct Config;

namespace vornix::python {

// Runs the training job on a copy of `config` whose input_entries are
// `inputs`, with the interpreter lock released while it runs (the caller's
// record never changes). A failed job raises RuntimeError "Vornix train
// failed", with the job's own message (also printed on standard error)
// attached as the exception's note; so does a call with no input setting,
// whose message names `inputs`, data_glob and data_list, without running
// the job. What train_settings_warnings says of `config` comes first, as
// UserWarnings.
void train_binding(const Config& config, const std::vector<std::string>& inputs);

// Defines train on `m`.
void bind_train(pybind11::module_& m);

}  // namespace vornix::python
