// Entry point of the vornix_cpp extension module: the interpreter check,
// then pybind11's multi-phase initialisation (a create step that hands back
// the module already built in this interpreter, and an exec step that makes
// the definitions once per interpreter).

#include "python/text_caster.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "python/python_version.h"
#include "python/settings_bindings.h"
#include "python/tokenize_binding.h"
#include "python/tokenizer_bindings.h"
#include "python/train_binding.h"

namespace py = pybind11;

static int pybind11_exec_vornix_cpp(PyObject* module);

// The "major.minor" version of the interpreter the module was built for.
static const char* const kCompiledPythonVersion =
    PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

PYBIND11_PLUGIN_IMPL(vornix_cpp) {
  const char* compiled = kCompiledPythonVersion;
  const char* running = Py_GetVersion();
  if (!vornix::python::python_version_compatible(compiled, running)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 compiled, running);
    return nullptr;
  }
  // The binding layer's start-up takes the interpreter lock with
  // PyGILState_Ensure, which works through the main interpreter: in a
  // sub-interpreter it waits forever for the lock its own thread holds.
  // Refuse before that.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError,
                    "vornix_cpp cannot be imported in a sub-interpreter, only in the main interpreter");
    return nullptr;
  }
  try {
    py::detail::ensure_internals();
    static py::detail::slots_array slots = py::detail::init_slots(&pybind11_exec_vornix_cpp);
    static PyModuleDef def{PyModuleDef_HEAD_INIT,
                           "vornix_cpp",
                           nullptr,
                           0,
                           nullptr,
                           slots.data(),
                           nullptr,
                           nullptr,
                           nullptr};
    return PyModuleDef_Init(&def);
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}

// The definitions, in the order the module presents them.
PYBIND11_MODULE_EXEC(vornix_cpp, m) {
  m.doc() = "Vornix C++ bindings";
  m.attr("__version__") = VORNIX_VERSION;
  // pybind11 reports a Python object it could not allocate (a list, a
  // dict, a tuple's item) with a RuntimeError or a cast error of its own,
  // the interpreter's MemoryError still pending beneath it: that
  // MemoryError is raised instead, so that `except MemoryError` sees it.
  py::register_local_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::runtime_error&) {
      if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    }
  });
  vornix::python::bind_settings(m);
  vornix::python::bind_tokenizer(m);
  vornix::python::bind_train(m);
  vornix::python::bind_tokenize(m);
  // Test hooks: the interpreter check's rule on any pair of version texts,
  // and the version text the check compares the interpreter with.
  m.def("_python_version_compatible", [](const std::string& compiled, const std::string& running) {
    return vornix::python::python_version_compatible(compiled, running);
  });
  m.def("_compiled_python_version", [] { return std::string(kCompiledPythonVersion); });
}
