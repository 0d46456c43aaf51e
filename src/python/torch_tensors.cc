#include "python/torch_tensors.h"

#include <cctype>
#include <stdexcept>

namespace py = pybind11;

namespace vornix::python {

py::object torch_dtype(const py::module_& torch, const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* attr = nullptr;
  if (lower == "int64" || lower == "long") {
    attr = "int64";
  } else if (lower == "int32") {
    attr = "int32";
  } else if (lower == "int16" || lower == "short") {
    attr = "int16";
  } else if (lower == "uint8") {
    attr = "uint8";
  }
  if (attr == nullptr) throw std::runtime_error("unsupported torch dtype: " + name);
  return torch.attr(attr);
}

namespace {

template <typename T>
py::list int_list(const std::vector<T>& values) {
  py::list out(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), py::int_(values[i]).release().ptr());
  }
  return out;
}

}  // namespace

py::list ids_to_list(const std::vector<uint32_t>& ids) { return int_list(ids); }

py::list int64_list(const std::vector<int64_t>& values) { return int_list(values); }

py::object int64_tensor(const std::vector<int64_t>& values) {
  py::module_ torch = py::module_::import("torch");
  return torch.attr("tensor")(int64_list(values), py::arg("dtype") = torch.attr("int64"));
}

}  // namespace vornix::python
