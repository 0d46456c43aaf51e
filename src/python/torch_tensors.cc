#include "python/torch_tensors.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace py = pybind11;

namespace vornix::python {

TorchDtype torch_dtype(const py::module_& torch, const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    const char* attr;
    TensorElement element;
  } kNames[] = {{"int64", "int64", TensorElement::int64}, {"long", "int64", TensorElement::int64},
                {"int32", "int32", TensorElement::int32}, {"int16", "int16", TensorElement::int16},
                {"short", "int16", TensorElement::int16}, {"uint8", "uint8", TensorElement::uint8}};
  for (const auto& entry : kNames) {
    if (lower == entry.name) return TorchDtype{torch.attr(entry.attr), entry.element};
  }
  throw std::runtime_error("unsupported torch dtype: " + name);
}

namespace {

// torch.tensor's own verdict on one value outside the element type: it
// raises its error, or gives the value it stores (it keeps -1 as 255 in
// uint8, for example).
int64_t torch_converted(const py::module_& torch, const TorchDtype& dtype, int64_t value) {
  py::list one;
  one.append(py::int_(value));
  return torch.attr("tensor")(one, py::arg("dtype") = dtype.object).attr("item")().cast<int64_t>();
}

// Writes the values that `emit(put)` hands to `put`, in order, as T.
template <class T, class Emit>
void fill_elements(void* data, const Emit& emit, const py::module_& torch, const TorchDtype& dtype) {
  T* out = static_cast<T*>(data);
  // Values out of range are rare (a negative pad), so one is remembered.
  bool have_odd = false;
  int64_t odd_in = 0;
  T odd_out = 0;
  emit([&](int64_t v) {
    if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
      *out++ = static_cast<T>(v);
      return;
    }
    if (!have_odd || v != odd_in) {
      odd_out = static_cast<T>(torch_converted(torch, dtype, v));
      odd_in = v;
      have_odd = true;
    }
    *out++ = odd_out;
  });
}

// Whether `error` is torch running out of memory: a CPU allocation it could
// not make is a RuntimeError ("DefaultCPUAllocator: can't allocate memory:
// ..."), a device's a torch.OutOfMemoryError.
bool torch_out_of_memory(const py::module_& torch, const py::error_already_set& error) {
  if (py::hasattr(torch, "OutOfMemoryError") && error.matches(torch.attr("OutOfMemoryError"))) {
    return true;
  }
  return error.matches(PyExc_RuntimeError) &&
         py::str(error.value()).cast<std::string>().find("can't allocate memory") !=
             std::string::npos;
}

// `make()`, a torch call that allocates a tensor. Its running out of memory
// raises the MemoryError every other allocation failure of a call raises,
// with torch's text, and torch's error as the cause.
template <class Make>
py::object torch_allocation(const py::module_& torch, const Make& make) {
  try {
    return make();
  } catch (py::error_already_set& error) {
    if (!torch_out_of_memory(torch, error)) throw;
    const std::string text = py::str(error.value()).cast<std::string>();
    py::raise_from(error, PyExc_MemoryError, text.c_str());
    throw py::error_already_set();
  }
}

// A new tensor of `shape` holding `count` elements, which `emit(put)` hands
// to `put` in row-major order. It is made on the CPU and filled there, then
// moved to torch's default device when that is another, where torch.tensor
// would have placed it.
template <class Emit>
py::object filled_tensor(const py::module_& torch, const TorchDtype& dtype, const py::tuple& shape,
                         size_t count, const Emit& emit) {
  py::object tensor = torch_allocation(torch, [&] {
    return torch.attr("empty")(shape, py::arg("dtype") = dtype.object, py::arg("device") = "cpu");
  });
  if (count > 0) {
    void* data = reinterpret_cast<void*>(tensor.attr("data_ptr")().cast<uintptr_t>());
    switch (dtype.element) {
      case TensorElement::int64: fill_elements<int64_t>(data, emit, torch, dtype); break;
      case TensorElement::int32: fill_elements<int32_t>(data, emit, torch, dtype); break;
      case TensorElement::int16: fill_elements<int16_t>(data, emit, torch, dtype); break;
      case TensorElement::uint8: fill_elements<uint8_t>(data, emit, torch, dtype); break;
    }
  }
  if (py::hasattr(torch, "get_default_device")) {
    py::object device = torch.attr("get_default_device")();
    if (device.attr("type").cast<std::string>() != "cpu") {
      tensor = torch_allocation(torch, [&] { return tensor.attr("to")(device); });
    }
  }
  return tensor;
}

template <class Values>
py::object flat_tensor(const py::module_& torch, const TorchDtype& dtype, const Values& values) {
  return filled_tensor(torch, dtype, py::make_tuple(values.size()), values.size(), [&](auto&& put) {
    for (const auto v : values) put(static_cast<int64_t>(v));
  });
}

}  // namespace

py::object ids_tensor(const py::module_& torch, const TorchDtype& dtype,
                      const std::vector<uint32_t>& ids) {
  return flat_tensor(torch, dtype, ids);
}

py::object padded_ids_tensor(const py::module_& torch, const TorchDtype& dtype,
                             const std::vector<std::vector<uint32_t>>& rows, int64_t pad) {
  if (rows.empty()) return flat_tensor(torch, dtype, std::vector<uint32_t>());
  size_t width = 0;
  for (const std::vector<uint32_t>& row : rows) width = std::max(width, row.size());
  return filled_tensor(torch, dtype, py::make_tuple(rows.size(), width), rows.size() * width,
                       [&](auto&& put) {
                         for (const std::vector<uint32_t>& row : rows) {
                           for (const uint32_t id : row) put(static_cast<int64_t>(id));
                           for (size_t i = row.size(); i < width; ++i) put(pad);
                         }
                       });
}

py::object int64_tensor(const std::vector<int64_t>& values) {
  py::module_ torch = py::module_::import("torch");
  return flat_tensor(torch, TorchDtype{torch.attr("int64"), TensorElement::int64}, values);
}

}  // namespace vornix::python
