#pragma once
// Turning ids into PyTorch tensors. torch is imported by name at each call,
// never linked and never imported when the module itself is imported.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::python {

// The dtype attribute of `torch` for `name`, compared after lower-casing
// each byte: "int64"/"long", "int32", "int16"/"short", "uint8". Throws
// std::runtime_error "unsupported torch dtype: <name as passed>" otherwise.
pybind11::object torch_dtype(const pybind11::module_& torch, const std::string& name);

// New Python lists holding each value as a Python int. Throw pybind11's
// error when a list or int cannot be allocated.
pybind11::list ids_to_list(const std::vector<uint32_t>& ids);
pybind11::list int64_list(const std::vector<int64_t>& values);

// torch.tensor of `values` with dtype torch.int64. Import errors and
// errors of torch.tensor pass through unchanged.
pybind11::object int64_tensor(const std::vector<int64_t>& values);

}  // namespace vornix::python
