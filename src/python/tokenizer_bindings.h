#pragma once
// The Python class Tokenizer.

#include "python/text_caster.h"

namespace vornix::python {

// Defines the class Tokenizer on `m`. Throws pybind11's errors when a
// definition fails (the import then fails).
void bind_tokenizer(pybind11::module_& m);

}  // namespace vornix::python
