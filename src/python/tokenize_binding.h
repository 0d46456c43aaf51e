#pragma once
// The Python function tokenize(args, inputs=[]): the tokenization job on a
// copy of a TokenizeArgs record.

#include <string>
#include <vector>

#include "python/text_caster.h"
#include "tokenize/args.h"

namespace vornix::python {

// Copies `args`, sets the copy's input entries to `inputs`, runs the job
// with the interpreter lock released. A failed job raises RuntimeError
// "Vornix tokenize failed", with the job's own message (also printed on
// standard error) attached as the exception's note. What
// tokenize_settings_warnings says of `args` comes first, as UserWarnings.
void tokenize_binding(const vornix::tokenize::Args& args, const std::vector<std::string>& inputs);

// Defines tokenize on `m`.
void bind_tokenize(pybind11::module_& m);

}  // namespace vornix::python
