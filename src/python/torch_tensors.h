#pragma once
// Turning ids into PyTorch tensors. torch is imported by name at each call,
// never linked and never imported when the module itself is imported.
// Tensors are made with torch.empty and filled in place through their data,
// so no Python int or list is made per id.

#include "python/text_caster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::python {

// The element types the tensor members offer.
enum class TensorElement { int64, int32, int16, uint8 };

// A dtype attribute of torch with the element type it stands for.
struct TorchDtype {
  pybind11::object object;
  TensorElement element = TensorElement::int64;
};

// The dtype for `name`, compared after lower-casing each byte:
// "int64"/"long", "int32", "int16"/"short", "uint8". Throws
// std::runtime_error "unsupported torch dtype: <name as passed>" otherwise.
TorchDtype torch_dtype(const pybind11::module_& torch, const std::string& name);

// A one-dimensional tensor of `ids`. A value the dtype cannot hold is
// treated exactly as torch.tensor treats it (its overflow error is raised,
// or the value it keeps is stored). Import errors and torch's own errors
// pass through unchanged.
pybind11::object ids_tensor(const pybind11::module_& torch, const TorchDtype& dtype,
                            const std::vector<uint32_t>& ids);

// A tensor of one row per entry of `rows`, each padded with `pad` to the
// longest row's length. No rows give a tensor of shape (0,), as
// torch.tensor of an empty list does. Values as ids_tensor.
pybind11::object padded_ids_tensor(const pybind11::module_& torch, const TorchDtype& dtype,
                                   const std::vector<std::vector<uint32_t>>& rows, int64_t pad);

// A one-dimensional int64 tensor of `values`, importing torch itself.
pybind11::object int64_tensor(const std::vector<int64_t>& values);

}  // namespace vornix::python
