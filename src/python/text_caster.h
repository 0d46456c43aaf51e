#pragma once
// Every text argument and attribute of the module takes a Python str only.
// pybind11's own conversion to std::string also takes bytes, copied raw
// whether or not they are UTF-8 (such a value then cannot be read back as a
// str); here bytes and every other type raise TypeError like any argument of
// the wrong type, and a str with no UTF-8 form raises UnicodeEncodeError.
// Results still reach Python as str, decoded strictly.
//
// Every source file of the module includes this header before any other
// pybind11 header, so that all of them use this one conversion.

#include <pybind11/pybind11.h>

#include <string>

namespace pybind11::detail {

template <>
struct type_caster<std::string> : string_caster<std::string> {
  bool load(handle src, bool convert) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    if (string_caster<std::string>::load(src, convert)) return true;
    // The base conversion clears the reason it failed. A str it cannot take
    // for want of memory raises MemoryError, and one with no UTF-8 form (a
    // lone surrogate) the UnicodeEncodeError that str.encode("utf-8") gives,
    // naming the position; neither is the TypeError of an argument of the
    // wrong type.
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(src.ptr(), &size) == nullptr &&
        (PyErr_ExceptionMatches(PyExc_MemoryError) || PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))) {
      throw error_already_set();
    }
    PyErr_Clear();
    return false;
  }
};

}  // namespace pybind11::detail
