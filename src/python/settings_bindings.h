#pragma once
// Python faces of the settings records: TrainerKind, TrainConfig and
// TokenizeArgs.

#include "python/text_caster.h"

namespace vornix::python {

// Defines TrainerKind, TrainConfig and TokenizeArgs on `m`, in that order.
// Throws pybind11's errors when a definition fails (the import then fails).
void bind_settings(pybind11::module_& m);

}  // namespace vornix::python
